// T-junction repair: where a vertex of one face lies inside a side of its
// neighbour, the side is split at that vertex so the two faces share edges again.
#pragma once

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// Rewrites face loops and the edge map of a freshly built polyhedron (no trial
// edit open) so that straight edges used once, or three times, take in the open
// vertices that lie on them. No vertex moves, no face is added or removed. At
// most 64 repairs; stops silently when nothing more matches.
void repair_t_junctions(Polyhedron& p);

}  // namespace qel::facet
