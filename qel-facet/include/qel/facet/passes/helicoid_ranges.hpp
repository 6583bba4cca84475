// The angle range of a Helicoid face widened to cover its nodes with a margin.
#pragma once

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// For every live Helicoid face whose range is narrower than a full turn: each
// node's angle about the axis, taken on the turn nearest the range's middle,
// must lie 0.06 pi inside the range; the range grows to make it so, never
// shrinks. Written in place, without a journal entry.
void widen_helicoid_ranges(Polyhedron& p);

}  // namespace qel::facet
