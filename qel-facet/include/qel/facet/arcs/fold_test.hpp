// Whether a face's loop turns back on itself where it enters or leaves an edge.
#pragma once

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// Unit direction in which a use of the edge runs at its start vertex (at_start)
// or its end vertex; the zero vector where the direction has no length.
step::Vec3 use_tangent(const Polyhedron& p, Id edge, bool forward, bool at_start);

// True when a loop of live face f turns back at either end of its first use of
// edge e: by more than about 166 degrees beside a straight edge, by more than
// about 134 degrees where two curved edges meet.
bool folds_at_edge(const Polyhedron& p, Id f, Id e);

}  // namespace qel::facet
