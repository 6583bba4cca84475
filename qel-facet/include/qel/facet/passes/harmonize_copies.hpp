// The pass "harmonize_copies": copies of one cylinder get one common radius.
#pragma once

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// Groups the Cylinder faces with parallel axes, radii within `tol` of each other
// and mesh areas within 10 percent (chains join), and gives each group the
// area-weighted mean radius rounded to 0.001, when every member still fits its
// mesh triangles that well (no worse than before, or within 0.5 tol).
void harmonize_copies(Polyhedron& model, double tol);

}  // namespace qel::facet
