// Boxes whose flat top is split into plane faces of the caller's choice, for
// the passes that merge or splice faces of one top.
#pragma once

#include <vector>

#include "qel/facet/polyhedron.hpp"

namespace qel::test {

// The box [0, w]^2 x [0, 1] with a top made of the given faces. `top` holds the
// top's vertices (vertex 4 + i of the solid; 0..3 are the bottom corners (0,0,0)
// (w,0,0) (w,w,0) (0,w,0)); each face of `faces` is a list of loops of indices
// into `top`, the first loop counter-clockwise seen from above, holes clockwise.
// Faces 0 .. k-1 are the top faces, on the plane of their first loop's Newell
// normal through its first node, each covering one mesh triangle per corner of
// its first loop after the second (a fan). Face k is the bottom, k + 1 .. k + 4
// the sides y = 0, x = w, y = w, x = 0, each through the top vertices on it.
qel::facet::Polyhedron top_box(double w, const std::vector<step::Vec3>& top,
                               const std::vector<std::vector<std::vector<qel::facet::Id>>>& faces);

}  // namespace qel::test
