// Plane fillets: a cylinder face between two plane faces becomes the exact
// cylinder tangent to both, with a radius the model's cylinders share; and a
// cone beside a cylinder goes onto the cylinder's exact axis.
#pragma once

#include <cstdint>

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// The number of cylinder faces that received the tangent cylinder. Each change
// is tried on a full copy of the model and put back when refused.
std::uint64_t plane_fillets(Polyhedron& p, double tol);

// Moves each cone onto the axis of the first neighbouring cylinder (ascending
// id) that it nearly shares, keeping its taper and refitting its radius; the
// surface changes only when every node stays within tol.
void coaxial_cones(Polyhedron& p, double tol);

}  // namespace qel::facet
