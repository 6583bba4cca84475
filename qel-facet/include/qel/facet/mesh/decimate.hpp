// Quadric edge-collapse decimation of a welded mesh.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "qel/step/geometry.hpp"

namespace qel::facet {

struct DecimatedMesh {
    std::vector<step::Vec3> vertices;
    std::vector<std::array<std::uint64_t, 3>> triangles;
};

// Collapses edges in the order of least added quadric error until at most
// `target` triangles live, the cheapest collapse costs more than max_error², or
// nothing more can collapse. Vertices of open or non-manifold edges never move.
// The output lists only the vertices that surviving triangles use, numbered by
// first use. A corner beyond the vertex list is an internal fault.
DecimatedMesh decimate_mesh(std::span<const step::Vec3> vertices,
                            std::span<const std::array<std::uint32_t, 3>> triangles, std::uint64_t target,
                            double max_error);

}  // namespace qel::facet
