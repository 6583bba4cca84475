// Extrusions among the faces of the Polyhedron: groups of faces that stand
// side-on to the direction of one of the largest plane faces, whose boundary
// gives a smooth profile, become one face on an Extrusion surface.
#pragma once

#include <cstdint>
#include <vector>

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// A round that no pipe has taken: its faces, unit axis and radius.
struct RoundAxisRecord {
    std::vector<Id> faces;
    step::Vec3 axis{};
    double r = 0;
};

struct ExtrusionsFound {
    FaceSet taken;           // the faces that accepted extrusions replaced
    std::uint64_t count = 0; // the number of extrusions made
};

// Proposes up to four directions from the largest plane faces and, per
// direction, replaces every group of side-on faces whose profile passes the
// checks and fits by one Extrusion face, through the journaled face rewrite; a
// refused rewrite leaves the model as it was. Traces its refusals under QF_TRACE
// (read once per call).
ExtrusionsFound find_extrusions(Polyhedron& p, const std::vector<RoundAxisRecord>& rounds, double tol);

}  // namespace qel::facet
