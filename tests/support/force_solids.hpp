// Small solids for the force engine and the free-form fits.
#pragma once

#include <array>
#include <functional>
#include <vector>

#include "qel/facet/polyhedron.hpp"

namespace qel::test {

// The box [0,3] x [0,1] x [0,1] whose top is three strips, each on its own
// plane. `heights` are the top's heights at x = 0, 1, 2, 3 (the same along y),
// so strips tilted against each other come from unequal steps.
//   vertices: 0..3 bottom (0,0,0) (3,0,0) (3,1,0) (0,1,0); 4 + i the top at
//             (i, 0), 8 + i the top at (i, 1)
//   faces:    0 bottom, 1..3 strips x in [0,1], [1,2], [2,3], 4 front (y = 0),
//             5 back, 6 left (x = 0), 7 right
// With `triangles`, each strip covers two mesh triangles.
enum StripPlateFace : qel::facet::Id { sp_bottom, sp_strip_a, sp_strip_b, sp_strip_c, sp_front, sp_back, sp_left, sp_right };
qel::facet::Polyhedron strip_plate(const std::array<double, 4>& heights, bool triangles = true);

// A closed triangle mesh: the box [0, size]^2 x [0, depth] whose top carries a
// smooth bump of height `bump` (zero along the top's rim), sampled on a grid of
// n x n vertices; the four sides are fans from their bottom corners.
struct BumpMesh {
    std::vector<step::Vec3> vertices;
    std::vector<qel::facet::Triangle> triangles;
};
BumpMesh bump_box(double size, double depth, double bump, unsigned n);

// The same box with the top at depth + bump(x, y).
BumpMesh height_box(double size, double depth, unsigned n, const std::function<double(double, double)>& bump);

// The first polyhedron of the bump box (plane faces grown within `tol`) and
// the faces of its top (normals pointing up).
qel::facet::Polyhedron bump_polyhedron(const BumpMesh& mesh, double tol);
qel::facet::FaceSet top_faces(const qel::facet::Polyhedron& p);

// Volume enclosed by an outward-wound triangle mesh.
double mesh_volume(const std::vector<step::Vec3>& vertices, const std::vector<qel::facet::Triangle>& triangles);

}  // namespace qel::test
