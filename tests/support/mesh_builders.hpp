// Welded test meshes (FacetMesh, internal scale) of simple solids: boxes,
// prisms, coarse cylinders and plates with polygonal through holes. Every mesh
// is one closed shell wound outwards; `origin` numbers the triangles 0, 1, ...
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "qel/facet/mesh/facet_mesh.hpp"
#include "qel/facet/polyhedron.hpp"
#include "qel/stl/stl.hpp"

namespace qel::test {

using qel::facet::FacetMesh;

// The axis-aligned box from lo to hi: 8 vertices, 12 triangles.
FacetMesh box_mesh(const step::Vec3& lo, const step::Vec3& hi);

// The prism over a convex outline (anticlockwise seen from +z) from z = 0 to
// z = height: each cap a fan from the first outline point, each side a quad.
FacetMesh prism_mesh(const std::vector<step::Vec2>& outline, double height);

// A coarse cylinder about the z axis from z = 0 to z = height: a prism over the
// regular polygon of `segments` corners on the circle of `radius` (the first at
// angle 0), its sides cut into `rings` rows of quads.
FacetMesh cylinder_mesh(unsigned segments, double radius, double height, unsigned rings = 1);

// A plate of `holes` square cells of edge `cell` side by side along x (from the
// origin, z from 0 to `thickness`), each cell pierced in its centre by a regular
// polygon of `hole_sides` corners (a multiple of 4, corners on the cell's
// diagonals) on the circle of `hole_radius` (below cell / 2). Every cell side
// carries hole_sides / 4 - 1 extra points, shared with the neighbouring cell and
// the outer wall, so the mesh has no T-junctions.
FacetMesh plate_with_holes_mesh(unsigned holes, unsigned hole_sides, double cell, double hole_radius,
                                double thickness);

// The mesh as STL triangles, every coordinate multiplied by `scale` (10 gives
// the host's millimetres); binary_stl / ascii_stl of stl_builders.hpp make file
// bytes of them.
std::vector<stl::StlTriangle> stl_triangles(const FacetMesh& mesh, double scale = 10.0);
// The same for the vertices and triangles of a test solid.
std::vector<stl::StlTriangle> stl_triangles(const facet::Points& vertices, const std::vector<facet::Triangle>& triangles,
                                            double scale = 10.0);

// Scrambles v by a Fisher-Yates shuffle over a fixed pseudo-random sequence,
// the same order on every run.
template <class T>
void fixed_shuffle(std::vector<T>& v) {
    std::uint64_t state = 12345;
    for (std::size_t i = v.size(); i-- > 1;) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        std::swap(v[i], v[(state >> 33) % (i + 1)]);
    }
}

}  // namespace qel::test
