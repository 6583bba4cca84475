// Id conversions shared by the polyhedron topics: the loop and edge records of
// the geometry types hold 32-bit ids.
#pragma once

#include <cstdint>
#include <limits>

#include "qel/core/fault.hpp"
#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

inline std::uint32_t id32(Id id) {
    if (id > std::numeric_limits<std::uint32_t>::max()) [[unlikely]]
        fault("id out of range");
    return static_cast<std::uint32_t>(id);
}

// The start vertex of a loop item; an edge id outside the table is a fault.
inline Id use_start_node(const std::vector<step::Edge>& edges, const step::EdgeUse& u) {
    return step::use_start(qel::at(edges, u.edge), u);
}

}  // namespace qel::facet
