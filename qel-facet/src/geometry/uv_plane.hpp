// Helpers shared by the face tests that lay boundaries into a plane: the wrap of
// angles into [-pi, pi), the angle about an axis in its plane_frame, a torus's
// tube angle, and the orientation tests of 2-D segments.
#pragma once

#include <cmath>
#include <numbers>

#include "qel/facet/geometry/uv_crossings.hpp"

namespace qel::facet {

inline double wrap_angle(double x) {
    constexpr double pi = std::numbers::pi;
    double r = std::fmod(x + pi, 2 * pi);
    if (r < 0) r += 2 * pi;
    return r - pi;
}

inline double angle_about(const step::Vec3& x, const step::Vec3& base, const PlaneFrame& f) {
    const step::Vec3 d = step::sub(x, base);
    return std::atan2(step::dot(d, f.e2), step::dot(d, f.e1));
}

// The angle about the tube's core circle, measured from the outer equator.
inline double torus_phi(const step::Torus& t, const step::Vec3& x) {
    const step::Vec3 d = step::sub(x, t.center);
    const double h = step::dot(d, t.axis);
    return std::atan2(h, step::norm(step::sub(d, step::scale(t.axis, h))) - t.major);
}

using step::orient2;
using step::segments_cross;

}  // namespace qel::facet
