// One piece of a new division of mesh triangles: the triangles a face is to be
// built over and the surface it is to carry (none for a free-form piece).
#pragma once

#include <optional>
#include <vector>

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

struct Piece {
    std::vector<Id> tris;
    std::optional<step::Surface> surface;
};

}  // namespace qel::facet
