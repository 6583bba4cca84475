// The sample part of `bash tools/convert-sample` (a square plate with a round hole,
// faceted as a CAD export would be) and the benchmark torus, as binary STL bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace bench {

using Point = std::array<float, 3>;
using Facet = std::array<Point, 3>;

// Binary STL: an 80-byte header starting with `header`, the count, the records
// with zero normals (little-endian hosts).
std::vector<std::uint8_t> binary_stl(const std::vector<Facet>& facets, std::string_view header);

// A 40 x 40 x 6 mm plate pierced by a hole of radius 10 mm cut into 48 facets.
std::vector<Facet> sample_plate();

// The benchmark mesh: a torus of n x n/2 quads (about `triangles` triangles), one
// closed shell, as binary STL.
std::vector<std::uint8_t> torus_stl(std::size_t triangles);

}  // namespace bench
