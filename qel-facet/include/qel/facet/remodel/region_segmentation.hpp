// Cutting the mesh triangles of a part afresh into pieces, each with the
// analytic surface that covers it best or none: a greedy cover by candidate
// surfaces grown from seed triangles and from the part's analytic faces.
#pragma once

#include <cstddef>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/segment/piece.hpp"

namespace qel::facet {

// The spacing of seed triangles among n triangles with a normal (in order of
// falling area): every ceil(n / b)-th, b = n / 20 clamped to [40, 400].
std::size_t seed_step(std::size_t n);

// The pieces of the part's mesh triangles `tris` (ascending, distinct) at the
// distance tolerance `tol`: first the shaped pieces in the order they were
// taken, then one free-form piece per connected patch of what is left. Reads
// the solid only.
std::vector<Piece> remodel_region(const Polyhedron& p, const std::vector<Id>& tris, double tol);

}  // namespace qel::facet
