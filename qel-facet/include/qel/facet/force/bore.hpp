// Bores of a face model: round holes or shafts made of cylinder faces on one
// axis and radius, joined edge to edge. find_bore grows one from a seed face and
// measures it; like_bores lists the bores of equal radius, direction and kind.
#pragma once

#include <cstdint>
#include <vector>

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

struct Bore {
    FaceSet faces;            // the seed and every cylinder joined to it
    step::Vec3 origin{};      // the seed cylinder's origin (a point on the axis)
    step::Vec3 axis{};        // the seed cylinder's axis
    double r = 0;             // the seed cylinder's radius
    double length = 0;        // axial extent of the faces' nodes
    bool internal = false;    // material outside the cylinder: a hole
    std::uint8_t full = 2;    // 1 all the way round, 0 part of the turn, 2 no bore
};

// The bore through the seed face; full = 2 when the seed is no live Cylinder.
Bore find_bore(const Polyhedron& p, Id seed, double tol);

// The given bore, then every other bore with the same radius (within tol), a
// parallel axis and the same internal and full flags, in order of the lowest
// face id at which each is reached.
std::vector<Bore> like_bores(const Polyhedron& p, const Bore& bore, double tol);

}  // namespace qel::facet
