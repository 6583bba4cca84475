// The step after round finding: the torus driver's blend candidates, the
// rounds it left without the cone fans, and how coarsely the rounds were
// faceted (the median facet sagitta), which the conversion's tolerance probe
// uses to raise its working tolerance on coarse meshes.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/rewrite/provider.hpp"
#include "qel/facet/rounds/shape.hpp"
#include "qel/facet/torus/torus_candidate.hpp"

namespace qel::facet {

struct TorusFinding {
    std::vector<TorusCandidate> first_blends;   // torus candidates of the torus driver
    std::vector<TorusCandidate> second_blends;  // its sphere candidates
    std::vector<Shape> rounds;                  // the rounds it left, without cone fans
    double median_sagitta = 0;                  // 0 with fewer than 20 sampled rounds
};

TorusFinding find_tori(const Provider& provider, std::vector<Shape> rounds, double tol);

// (angular facet step in degrees, sagitta) of one round.
std::pair<double, double> facet_sagitta(const Provider& provider, const Shape& round);

// Element floor((n - 1) / 4) of the sorted values; an empty list is an internal fault.
double lower_quartile(std::vector<double> values);

// Round finding and torus finding on a polyhedron, kept with the tolerance and
// angle they ran at, so that stage B can take them over when it starts on the
// same polyhedron at the same settings instead of finding the same shapes again.
struct ProbeFinding {
    double tol = 0;
    double angle = 0;
    TorusFinding found;
};

ProbeFinding probe_shapes(const Polyhedron& polyhedron, double tol, double angle);

// The median facet sagitta of the rounds of the polyhedron (0 with fewer than 20).
double probe_sagitta(const Polyhedron& polyhedron, double tol, double angle);

// Half the sagitta rounded up to 0.001 when the sagitta is over 2 tol and
// that is above tol; nothing otherwise.
std::optional<double> raised_tolerance(double sagitta, double tol);

}  // namespace qel::facet
