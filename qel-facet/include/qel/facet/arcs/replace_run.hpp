// Putting one fitted edge in place of a run of border edges in both faces.
#pragma once

#include <span>

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// In the loops of face a (forward) and face b (backward), the block of the run's
// uses becomes one use of edge e where it stood; a full Circle becomes a loop
// of its own. Both faces are saved in the journal first.
void replace_run(Polyhedron& p, Id a, Id b, std::span<const step::EdgeUse> run, Id e);

}  // namespace qel::facet
