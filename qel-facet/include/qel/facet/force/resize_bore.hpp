// Giving bores a new radius: their faces, the coaxial cones on their rims and
// the cones that border them follow, or the whole change is refused.
#pragma once

#include <vector>

#include "qel/facet/force/bore.hpp"
#include "qel/facet/force/force_nodes.hpp"

namespace qel::facet {

// Moves every node and mesh vertex of each bore's faces radially onto the
// radius r_new (each bore with its own step), shifts the coaxial rim cones by
// the same step, refits coaxial cones that border a bore, and sets the radius of
// every rim circle and arc. Nothing changes until every bore has passed every
// test. Gives the largest vertex displacement or a refusal text. Faces are saved
// before their surface changes; no journal level of its own.
ForceResult resize_bore(Polyhedron& p, const std::vector<Bore>& bores, double r_new, double tol);

}  // namespace qel::facet
