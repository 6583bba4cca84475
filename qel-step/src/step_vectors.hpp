// Private to the STEP writer and the face domain: the small vector steps their
// frames and directions are built from.
#pragma once

#include <cmath>

#include "qel/step/geometry.hpp"

namespace qel::step {

// v without its component along the unit vector a, as a unit vector.
inline Vec3 unit_across(const Vec3& v, const Vec3& a) { return unit_or_same(sub(v, scale(a, dot(v, a)))); }

// The axis a frame's second vector is built from: x unless v lies close to it.
inline Vec3 helper_axis(const Vec3& v) { return std::fabs(v[0]) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0}; }

}  // namespace qel::step
