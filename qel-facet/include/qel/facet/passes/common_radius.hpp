// Common radius: a cylinder whose radius is slightly off the round radius that
// at least two parallel cylinders share takes that radius when its nodes still
// lie within tol after its axis is moved.
#pragma once

#include <vector>

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

void common_radius(Polyhedron& p, double tol);

// The first value of every run of two or more sorted radii in which each value
// exceeds the one before by at most `gap`: the radii that faces share.
std::vector<double> shared_radii(const std::vector<double>& sorted, double gap);

}  // namespace qel::facet
