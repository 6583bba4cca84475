// The faces a face-level operation treats as one, found from the STL triangle
// the host names.
#pragma once

#include <cstdint>
#include <optional>

#include "qel/facet/polyhedron.hpp"
#include "state.hpp"

namespace dovrakin {

// The live face that covers the triangle; when that face is a plane of a row of
// strips or of a refused curved region (class bytes 0 and 6), the connected
// group of such faces. Nothing without a model or a covering face.
std::optional<qel::facet::FaceSet> face_region(const State& s, std::uint32_t stl_triangle);

}  // namespace dovrakin
