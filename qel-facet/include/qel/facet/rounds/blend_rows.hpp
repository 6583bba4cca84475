// Stacks of narrow full rounds that together lie on one torus or sphere: the
// rows of a blend that round finding took for short cylinders and cones.
#pragma once

#include <unordered_set>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/rounds/shape.hpp"

namespace qel::facet {

struct Provider;

// A group of coaxial full (or at least half-turn) rounds opened by `seed`,
// about the coordinate axis `axis` its own axis lies within 2 degrees of.
struct BlendBand {
    std::size_t seed = 0;
    step::Vec3 axis{};
    std::vector<std::size_t> members;  // ascending, the seed among them, at least 4
};

// The bands of the rounds: seeds are full or sweep at least 180 degrees; a
// seed gathers the seeds parallel to its axis within `angle_tol_deg` whose
// centres lie within tol of its axis line.
std::vector<BlendBand> blend_bands(const std::vector<Shape>& rounds, double tol, double angle_tol_deg);

// The indices of the rounds that are rows of a torus or sphere piece found
// about a band's axis: every row of a piece with 4 or more, and the rows of a
// piece with 1 to 3 when the piece and the thin faces beside it on its surface
// make an exact round. Band fits run on worker threads; the result does not
// depend on their number. With QF_TRACE set, prints "blend rows: ..." per piece.
std::unordered_set<Id, IdHash> blend_rows(const Polyhedron& model, const std::vector<Shape>& rounds, double tol,
                                          double angle_tol_deg);

// True when the profile points of the facets about the axis through c along a
// lie within a quarter of tol of one circle (radius above tol, at least 4
// distinct points) and not all within tol of one straight line.
bool exact_round_profile(const Provider& provider, const FaceSet& facets, const step::Vec3& c, const step::Vec3& a,
                         double tol);

}  // namespace qel::facet
