// Small solids built face by face, as the first polyhedron build makes them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "qel/facet/polyhedron.hpp"

namespace qel::test {

// The cube of edge `size`: vertices 0..3 are the bottom square (0,0,0), (s,0,0),
// (s,s,0), (0,s,0), vertices 4..7 the same square at height s; six outward
// square faces on planes, each covering two mesh triangles:
//   bottom 0 3 2 1, top 4 5 6 7, front 0 1 5 4, back 2 3 7 6, left 0 4 7 3, right 1 2 6 5
qel::facet::Polyhedron cube_polyhedron(double size = 1.0);

// A prism over a star-shaped outline (anticlockwise seen from +z) from z = 0 to
// z = height, built face by face: one plane face per cap (a fan of mesh
// triangles about the outline's centroid) and one plane face per side quad,
// both its triangles. Vertices: bottom outline 0..n-1, top n..2n-1, then the
// two fan centres. Faces: bottom cap 0, top cap 1, then side i as face 2 + i.
qel::facet::Polyhedron prism_polyhedron(const std::vector<step::Vec2>& outline, double height);

// The cam of the sample part spline_extrude, at one tenth of its millimetres:
// r(t) = 2 + 0.3 cos 3t + 0.2 sin 5t in n points from t = 0.
std::vector<step::Vec2> cam_outline(std::size_t n = 192);

// The ids of every face the solid still has.
qel::facet::FaceSet all_faces(const qel::facet::Polyhedron& p);

// True when the two solids hold the same tables and maps (journal and `orig`
// not compared); on a difference `what` names the first table that differs.
bool same_solid(const qel::facet::Polyhedron& a, const qel::facet::Polyhedron& b, std::string* what = nullptr);

}  // namespace qel::test
