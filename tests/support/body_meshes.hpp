// Meshes of several bodies, as STL triangles in the host's millimetres: parts
// with cavities, and rows of bodies that touch along edges or at corners.
#pragma once

#include <vector>

#include "stl_builders.hpp"

namespace qel::test {

// The triangles wound the other way round: a closed shell of them faces
// inwards, as the wall of a cavity does.
std::vector<StlTriangle> turned(std::vector<StlTriangle> triangles);

// An icosphere of 20 * 4^levels triangles about `center`, wound outwards.
std::vector<StlTriangle> sphere_triangles(Vec3f center, float radius, unsigned levels);

// `count` copies of the box from lo to hi, copy k moved by k * step. A step of
// the box's size along two axes (and 0 along the third) makes each box touch
// the next along an edge; along all three, at a corner.
std::vector<StlTriangle> box_row(Vec3f lo, Vec3f hi, Vec3f step, unsigned count);

// `count` wedges side by side along x, each a prism along y (0 to depth) over
// the triangle (x, height), (x + width / 2, 0), (x + width, height) in the x-z
// plane: neighbours touch along their top edge, where their top faces lie in
// one plane.
std::vector<StlTriangle> wedge_row(float width, float depth, float height, unsigned count);

}  // namespace qel::test
