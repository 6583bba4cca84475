// Whether a face's loop turns back on itself where it enters or leaves an edge.
#pragma once

#include <optional>
#include <span>

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// Unit direction in which a use of the edge runs at its start vertex (at_start)
// or its end vertex; the zero vector where the direction has no length.
step::Vec3 use_tangent(const Polyhedron& p, Id edge, bool forward, bool at_start);

// The cosines of the turns a loop makes where it enters a block of uses and
// where it leaves it.
struct BlockTurns {
    double enter = 0;
    double leave = 0;
};

// The turns of the first loop of live face f that holds a use of one of the
// block's edges, at the ends of the stretch of such uses around it; nothing when
// no loop holds one or the block is the whole loop.
std::optional<BlockTurns> block_turns(const Polyhedron& p, Id f, std::span<const step::EdgeUse> block);

// True when a loop of live face f turns back at either end of its first use of
// edge e: by more than about 166 degrees beside a straight edge, by more than
// about 134 degrees where two curved edges meet.
//
// With `before`, the turns of the same loop where it entered and left the
// stretch that e replaced, a corner that already turned back beyond the same
// limit does not fold unless e turns it back further by more than
// kFoldSharpening: an edge that keeps a shallow meeting of two faces' borders is
// not undone for it.
bool folds_at_edge(const Polyhedron& p, Id f, Id e, const std::optional<BlockTurns>& before = std::nullopt);

// How much further, in radians, an edit may turn back a corner that already
// turned back beyond the fold limit.
extern const double kFoldSharpening;

}  // namespace qel::facet
