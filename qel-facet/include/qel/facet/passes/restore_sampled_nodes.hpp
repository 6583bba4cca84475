// Puts nodes beside sampled faces back where the pipeline found them: a node
// with only straight edges that drifted by more than 0.001 and at most 8 tol
// returns to its start position when every analytic face around it still
// carries that position within 0.001 and a sampled face is around it.
#pragma once

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// `start` is the vertex table as the pipeline began; later nodes are left alone.
void restore_sampled_nodes(Polyhedron& p, const Points& start, double tol);

}  // namespace qel::facet
