// The welded mesh: shared vertices at the internal scale (one tenth of the host's
// millimetres), triangles that index them, and each triangle's source triangle.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "qel/step/geometry.hpp"

namespace qel::facet {

struct FacetMesh {
    // Each coordinate is an integer divided by 1 000 000. The list is never compacted:
    // a vertex that no triangle uses any more keeps its index.
    std::vector<step::Vec3> vertices;
    // Corners in the source triangle's order, so each keeps its input orientation.
    std::vector<std::array<std::uint64_t, 3>> triangles;
    // Per triangle, the position of its source in the list that was welded; strictly
    // increasing (dropped triangles leave gaps).
    std::vector<std::uint64_t> origin;
};

}  // namespace qel::facet
