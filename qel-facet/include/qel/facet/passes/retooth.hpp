// Tooth removal: border triangles that the segmentation gave to the wrong one
// of two neighbouring faces go over to the face whose surface carries them.
#pragma once

#include <cstdint>

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// What the tooth test of one face pair reads: the two surfaces as they were
// when the pair's turn came, which of them are sampled, and the allowance.
struct ToothContext {
    step::Surface surface_a;
    step::Surface surface_b;
    bool sampled_a = false;
    bool sampled_b = false;
    double allowance = 0.0;
    double tol = 0.0;
};

// Whether triangle t on side `side` (1: face a, 0: face b) moves to the other face.
bool tooth_test(const ToothContext& c, const Polyhedron& p, Id t, std::uint8_t side);

// Four times the median node distance of face f from the surface, at least 0.001.
double noise_level(const Polyhedron& p, Id f, const step::Surface& surface);

// Works every pair of neighbouring faces of which one is analytic and none a
// helicoid, in ascending order; each pair is one border-run replacement.
void retooth(Polyhedron& p, double tol);

}  // namespace qel::facet
