// Whether the rim of a face set, seen along a height field's normal, crosses
// itself: a height field describes a region faithfully only when it does not.
#pragma once

#include <vector>

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// The edges that the loops of the set's faces use exactly once, ascending. A
// removed face in the set is an internal fault.
std::vector<Id> rim_edges(const Polyhedron& p, const FaceSet& faces);

// True when `surface` is a HeightField and no two segments of the projected rim
// cross (touching, collinear overlap and shared ends do not count). A straight
// rim edge is one segment, a curved one eight chords through its samples.
bool border_samples(const Polyhedron& p, const FaceSet& faces, const step::Surface& surface);

}  // namespace qel::facet
