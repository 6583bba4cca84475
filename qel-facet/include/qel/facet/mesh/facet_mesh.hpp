// The welded mesh: shared vertices at the internal scale (one tenth of the host's
// millimetres), triangles that index them, and each triangle's source triangle.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "qel/core/fault.hpp"
#include "qel/step/geometry.hpp"

namespace qel::facet {

struct FacetMesh {
    // Each coordinate is an integer divided by 1 000 000. The list is never compacted:
    // a vertex that no triangle uses any more keeps its index.
    std::vector<step::Vec3> vertices;
    // Corners in the source triangle's order, so each keeps its input orientation.
    // 32 bits each: the weld takes fewer than 2^32 corners.
    std::vector<std::array<std::uint32_t, 3>> triangles;
    // Per triangle, the position of its source in the list that was welded; strictly
    // increasing (dropped triangles leave gaps).
    std::vector<std::uint32_t> origin;
};

// A source triangle id as an origin entry; an id beyond 32 bits is a broken
// invariant, not a value to wrap.
inline std::uint32_t origin_id(std::uint64_t id) {
    if (id > std::uint64_t{UINT32_MAX}) [[unlikely]]
        fault("index out of range");
    return static_cast<std::uint32_t>(id);
}

}  // namespace qel::facet
