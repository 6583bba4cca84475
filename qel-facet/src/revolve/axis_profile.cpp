/*
 * Works out where an axis of known direction lies, and whether points about an axis form a cone.
 * axis_point solves least squares for the point that the samples' normal lines pass closest to.
 * radial_profile flattens the points to radius and height, demands one line within tol, and gives
 * nothing for a surface other than a cone.
 */
#include "qel/facet/revolve/axis_profile.hpp"

#include <cmath>
#include <vector>

#include "qel/facet/geometry/linalg.hpp"
#include "qel/facet/revolve/profile_tools.hpp"

namespace qel::facet {

using step::Vec2;
using step::Vec3;

std::optional<Vec3> axis_point(std::span<const ScrewSample> samples, const Vec3& a) {
    Mat3 m{};
    std::array<double, 3> v{};
    const auto add_row = [&](const Vec3& row, double rhs) {
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) m[i][j] += row[i] * row[j];
            v[i] += rhs * row[i];
        }
    };
    for (const ScrewSample& s : samples) {
        const Vec3 row = step::cross(s.normal, a);
        add_row(row, step::dot(row, s.point));
    }
    // The rows so far are perpendicular to a, which leaves the matrix singular. This one fixes the
    // position along the axis by asking for dot(a, c) = 0.
    add_row(a, 0.0);
    const auto c = solve3(m, v);
    if (!c) return std::nullopt;
    return Vec3{(*c)[0], (*c)[1], (*c)[2]};
}

std::optional<step::Surface> radial_profile(std::span<const Vec3> points, const Vec3& o, const Vec3& a,
                                            double tol) {
    std::vector<Vec2> profile;
    profile.reserve(points.size());
    for (const Vec3& x : points) profile.push_back(profile_point(o, a, x));
    const auto line = point_stats_2d(profile);
    if (!line) return std::nullopt;
    for (const Vec2& q : profile)
        if (!(std::fabs((q[0] - line->p[0]) * line->n[0] + (q[1] - line->p[1]) * line->n[1]) <= tol))
            return std::nullopt;
    auto surface = element_surface(*line, profile, o, a, tol, kind_cone);
    if (!surface || !std::holds_alternative<step::Cone>(*surface)) return std::nullopt;
    return surface;
}

}  // namespace qel::facet
