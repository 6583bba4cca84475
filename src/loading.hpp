// Installing a mesh in the session: shared by parse and the decimations.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "qel/stl/stl.hpp"
#include "state.hpp"

namespace dovrakin {

// Empties `positions` and `normals` (keeping their storage) and refills them: the
// three corners of each triangle, and its unit normal from the corners in single
// precision ((0, 0, 0) when the corners give no direction).
void fill_display_lists(const qel::stl::Mesh& mesh, std::vector<float>& positions, std::vector<float>& normals);

// Minimum x, y, z then maximum x, y, z over all corners (zeros for no
// triangles); a NaN never replaces a number.
std::array<float, 6> mesh_bounds(const qel::stl::Mesh& mesh);

// Makes `mesh` the current mesh: refills the display lists and the bounds, frees the
// input buffer and drops the STEP text, the model, the undo history, the selection and
// the body ids. Returns the triangle count. The caller holds the session lock.
std::uint32_t install_mesh(State& s, qel::stl::Mesh mesh);

}  // namespace dovrakin
