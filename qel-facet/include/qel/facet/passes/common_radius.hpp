// Common radius: a cylinder whose radius is slightly off the round radius that
// at least two parallel cylinders share takes that radius when its nodes still
// lie within tol after its axis is moved.
#pragma once

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

void common_radius(Polyhedron& p, double tol);

}  // namespace qel::facet
