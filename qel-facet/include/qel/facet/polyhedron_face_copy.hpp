// One face as copy_face copies it, for a caller that builds its own copy.
#pragma once

#include <optional>

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// The sense live face f has in copy_face's copy: a sphere face without one,
// and a height field face, take it from their mesh triangles.
std::optional<bool> settled_sense(const Polyhedron& p, Id f);

}  // namespace qel::facet
