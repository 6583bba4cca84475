// Triangle ownership: each mesh triangle claimed by several faces goes to one
// of them. The clean-up passes, the corner blends, the lofts and the tidy run it
// after they rewrite faces.
#pragma once

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// Gives every mesh triangle to one face: the claimant whose surface carries it
// best, ties settled by neighbouring ownership; repeats are dropped.
void own_triangles(Polyhedron& p, double tol);

}  // namespace qel::facet
