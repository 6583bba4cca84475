// The pass "merge_coplanar": neighbouring plane faces that lie in one plane, or
// a narrow sliver nearly in a larger face's plane, become one face on a plane
// fitted to each group.
#pragma once

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

void merge_coplanar(Polyhedron& p, double tol);

}  // namespace qel::facet
