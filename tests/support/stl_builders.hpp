// Small builders of STL test meshes: triangle lists of simple solids and their
// binary and ASCII file bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qel/stl/stl.hpp"

namespace qel::test {

using stl::StlTriangle;
using stl::Vec3f;

// An axis-aligned box from `lo` to `hi`: 12 triangles wound outwards.
std::vector<StlTriangle> box_triangles(Vec3f lo, Vec3f hi);

// A cube of edge `size` at the origin whose every side is an n x n grid of squares,
// two triangles each (12 n^2 triangles, one closed shell), wound outwards.
std::vector<StlTriangle> grid_box_triangles(float size, unsigned n);

// The plate 40 x 30 x 10 (880 triangles, wound outwards) whose top is a 16 x 12
// grid of 2.5 squares with diagonals alternating from column to column: square
// (i, j) (i along x) is triangles 2 (12 i + j) and the next, split along
// (i, j)-(i+1, j+1) for even i and along (i+1, j)-(i, j+1) for odd i, corners
// a b c, a c d or a b d, b c d (a = (i, j), b = (i+1, j), c = (i+1, j+1),
// d = (i, j+1)). The other sides are grids on the same grid lines.
std::vector<StlTriangle> grid_plate_triangles();

// A tetrahedron with corners a, b, c, d (4 triangles, wound outwards when d lies
// on the side of (b - a) x (c - a) opposite to the normal).
std::vector<StlTriangle> tetrahedron_triangles(Vec3f a, Vec3f b, Vec3f c, Vec3f d);

// Binary STL: an 80-byte header starting with `header`, the count, 50-byte records.
std::vector<std::uint8_t> binary_stl(const std::vector<StlTriangle>& triangles, std::string_view header = "");

// ASCII STL with the usual keywords, numbers in shortest round-trip form.
std::string ascii_stl(const std::vector<StlTriangle>& triangles, std::string_view name = "part");

std::vector<std::uint8_t> bytes_of(std::string_view text);

// The volume the triangles enclose (cubed units of their coordinates), by the
// signed tetrahedra from the origin.
double stl_volume(const std::vector<StlTriangle>& triangles);

}  // namespace qel::test
