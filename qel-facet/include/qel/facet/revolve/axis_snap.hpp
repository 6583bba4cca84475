// Snapping a direction to the coordinate axis it nearly follows, for the
// revolution finders.
#pragma once

#include <optional>

#include "qel/step/geometry.hpp"

namespace qel::facet {

// The unit coordinate direction, with the sign of that component, of the first
// of x, y and z whose component of the unit `a` is at least cos 2 degrees in
// magnitude; nothing when `a` is farther than that from all three.
std::optional<step::Vec3> snap_to_coordinate_axis(const step::Vec3& a);

}  // namespace qel::facet
