// Merging torus and sphere candidates that describe one surface, such as one
// torus found as two pieces from two seeds.
#pragma once

#include <vector>

#include "qel/facet/torus/sphere_fit.hpp"

namespace qel::facet {

// Merges, pair by pair, candidates whose surfaces carry each other's points:
// the better of the two surfaces serves the union (refitted when that fits it
// more closely), the merged record takes the first one's place and the second
// leaves the list. The other entries keep their order.
void merge_torus_candidates(const Provider& provider, std::vector<TorusCandidate>& candidates, double tol,
                            double radius_step);

}  // namespace qel::facet
