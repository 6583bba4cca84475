// Stage B's last touch on its rounds before grouping them: cone angles and
// cylinder radii move to round values whenever the facets still fit.
#pragma once

#include <vector>

#include "qel/facet/rewrite/provider.hpp"
#include "qel/facet/rounds/shape.hpp"

namespace qel::facet {

// Rewrites the rounds in place; never drops or reorders them. A cone's half
// angle goes to a multiple of 5 degrees or else a whole degree, a cylinder's
// radius to the coarsest grid step (1 down to 0.005) at which every facet
// vertex stays within a quarter of `tol`. A partial cylinder is snapped only
// when plane neighbours parallel to its axis touch it, and then stays tangent
// to them.
void snap_rounds(std::vector<Shape>& rounds, const Provider& provider, double tol);

}  // namespace qel::facet
