// Installing a mesh in the session: shared by parse and the decimations.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "qel/stl/stl.hpp"
#include "state.hpp"

namespace dovrakin {

// Empties `normals` (keeping its storage) and refills it: the unit normal of each
// triangle of `positions` from its corners in single precision ((0, 0, 0) when the
// corners give no direction).
void fill_normals(std::span<const float> positions, std::vector<float>& normals);

// Minimum x, y, z then maximum x, y, z over all corners (zeros for no
// triangles); a NaN never replaces a number.
std::array<float, 6> mesh_bounds(std::span<const float> positions);

// Makes the triangles with these corners (9 floats per triangle) the current
// mesh: refills the normals and the bounds, frees the input buffer and drops the
// STEP text, the model, the undo history, the selection and the body ids. Returns
// the triangle count. The caller holds the session lock.
std::uint32_t install_positions(State& s, std::string name, std::vector<float> positions);

// install_positions for a mesh as read: its corners become `positions` and its
// triangles are freed before the rest is computed.
std::uint32_t install_mesh(State& s, qel::stl::Mesh mesh);

}  // namespace dovrakin
