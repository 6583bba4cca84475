/*
 * Tests a face against the side wall of a possibly tapered round: the normal must lean like the
 * wall, then the vertices give the largest radial deviation and the angle spanned about the axis.
 */
#include "qel/facet/rounds/sweep_check.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "qel/core/numerics.hpp"

namespace qel::facet {

using step::Vec3;

namespace {

constexpr double kWallLean = 0.1;  // largest sine of the angle between face normal and wall normal
constexpr double kQuarterTurn = 90; // a wall face covers less than this about the axis (degrees)

}  // namespace

SweepCheck shape_sweep_check(const Shape& round, const ProviderFace& face) {
    const double slope = round.fit_taper;
    // With slope 1 and sense 1 this is 0.707; a matching normal has -0.707 along the axis, so
    // their sum is near zero.
    const double axial = round.sense * slope / std::sqrt(slope * slope + 1);
    if (std::fabs(step::dot(face.normal, round.axis) + axial) > kWallLean)
        return {};
    if (face.vertices.empty())
        return {};
    double deviation = 0;
    std::vector<double> angles;
    angles.reserve(face.vertices.size());
    for (const Vec3& p : face.vertices) {
        const Vec3 d = step::sub(p, round.centre);
        const double t = step::dot(d, round.axis);
        // Rounding can push the difference below zero near the axis, which would make the root
        // NaN.
        const double rho = std::sqrt(std::max(step::dot(d, d) - t * t, 0.0));
        const double dev = std::fabs(rho - (round.r_mid + slope * t));
        if (dev > deviation)
            deviation = dev;
        double a = std::fmod(std::atan2(step::dot(d, round.v), step::dot(d, round.u)) * 180 / std::numbers::pi, 360.0);
        if (a < 0)
            a += 360;
        angles.push_back(a);
    }
    std::sort(angles.begin(), angles.end(), TotalLess{});
    // The widest empty gap, including the one across 0 degrees, is what the face leaves uncovered:
    // 10 and 350 give a gap of 340, so a span of 20.
    double gap = angles.front() + 360 - angles.back();
    for (std::size_t i = 0; i + 1 < angles.size(); ++i) gap = std::max(gap, angles[i + 1] - angles[i]);
    return {360 - gap < kQuarterTurn, deviation};
}

}  // namespace qel::facet
