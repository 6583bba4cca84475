// Small axis questions of the revolution finders: snapping a direction to the
// coordinate axis it nearly follows, and the distance of a point from a line.
#pragma once

#include <optional>

#include "qel/step/geometry.hpp"

namespace qel::facet {

// The unit coordinate direction, with the sign of that component, of the first
// of x, y and z whose component of the unit `a` is at least cos 2 degrees in
// magnitude; nothing when `a` is farther than that from all three.
std::optional<step::Vec3> snap_to_coordinate_axis(const step::Vec3& a);

// Distance of x from the line through p along the unit direction a.
double distance_from_line(const step::Vec3& x, const step::Vec3& p, const step::Vec3& a);

}  // namespace qel::facet
