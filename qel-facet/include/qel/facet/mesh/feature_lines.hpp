// Crease lines of a triangle mesh, chained into polylines.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "qel/step/geometry.hpp"

namespace qel::facet {

// The sharp edges between triangles and the borders between smooth regions of
// different character, chained into polylines of vertex indices (a closed one
// repeats its first vertex at its end), longest first; lines shorter than 0.1
// are dropped. Never fails; a corner beyond the vertex list is an internal fault.
std::vector<std::vector<std::uint64_t>> feature_lines(std::span<const step::Vec3> vertices,
                                                      std::span<const std::array<std::uint32_t, 3>> triangles);

}  // namespace qel::facet
