// Private to the surface evaluation: the frame about an axis with a reference
// direction, shared by the Helicoid and TubeField points and their (u, v).
#pragma once

#include "qel/step/geometry.hpp"

namespace qel::step {

struct AxisFrame {
    Vec3 x{};  // reference direction made perpendicular to the axis
    Vec3 y{};  // a x x
    Vec3 a{};  // the axis
};

// a = axis normalised, x = ref_dir without its component along a, normalised
// (each only when the squared length is positive), y = a x x.
AxisFrame axis_frame(const Vec3& axis, const Vec3& ref_dir);

}  // namespace qel::step
