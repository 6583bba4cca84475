#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "qel/facet/revolve/axis_profile.hpp"
#include "vec_expect.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_revolve_axis_profile_test {

using namespace qel::facet;
using qel::step::Vec3;
namespace step = qel::step;

namespace {

// Points of the cone r = r0 + k z about the axis through o along (0, 0, 1), at
// three heights and five angles.
std::vector<Vec3> cone_points(const Vec3& o, double r0, double k) {
    std::vector<Vec3> out;
    for (const double z : {0.0, 0.5, 1.0})
        for (const double t : {0.0, 1.0, 2.0, 3.0, 4.5}) {
            const double r = r0 + k * z;
            out.push_back({o[0] + r * std::cos(t), o[1] + r * std::sin(t), o[2] + z});
        }
    return out;
}

}  // namespace

TEST(AxisPoint, CylinderSamplesGiveTheAxisCrossingWhateverTheirHeights) {
    const Vec3 axis{0, 0, 1};
    std::vector<ScrewSample> samples;
    const double heights[] = {-4.0, 0.3, 7.5, 12.0, 2.0};
    for (int i = 0; i < 5; ++i) {
        const double t = 0.4 + 1.1 * i;
        const Vec3 n{std::cos(t), std::sin(t), 0};
        samples.push_back({{5 + 3 * n[0], 7 + 3 * n[1], heights[i]}, n, 1.0 + i});
    }
    const auto c = axis_point(samples, axis);
    ASSERT_TRUE(c);
    expect_near(*c, {5, 7, 0}, 1e-12);

    EXPECT_FALSE(axis_point({}, axis));
    const std::vector<ScrewSample> flat{{{1, 0, 0}, {0, 0, 1}, 1}, {{0, 3, 2}, {0, 0, -1}, 1}};
    EXPECT_FALSE(axis_point(flat, axis));
}

TEST(RadialProfile, OnlyAConeComesBack) {
    const Vec3 o{1, -2, 0.5};
    const Vec3 a{0, 0, 1};
    const double tol = 0.01;
    const auto cone = radial_profile(cone_points(o, 2, 0.5), o, a, tol);
    ASSERT_TRUE(cone);
    const auto& c = std::get<step::Cone>(*cone);
    expect_near(c.origin, {1, -2, 1.0}, 1e-12);
    EXPECT_NEAR(c.r, 2.25, 1e-12);
    EXPECT_NEAR(c.taper, 0.5, 1e-12);
    EXPECT_EQ(c.axis, a);

    // A cylinder (mask 2 offers none) and a disc across the axis (a plane line).
    EXPECT_FALSE(radial_profile(cone_points(o, 2, 0), o, a, tol));
    std::vector<Vec3> disc;
    for (const double r : {1.0, 2.0, 3.0}) disc.push_back({o[0] + r, o[1], o[2] + 0.2});
    EXPECT_FALSE(radial_profile(disc, o, a, tol));

    // One point 1.5 tol off the cone's profile line.
    auto off = cone_points(o, 2, 0.5);
    const double n = 1.5 * tol * std::sqrt(1.25);  // radial offset for 1.5 tol across the line
    off[7][0] += n * std::cos(2.0);
    off[7][1] += n * std::sin(2.0);
    EXPECT_FALSE(radial_profile(off, o, a, tol));
    EXPECT_FALSE(radial_profile({}, o, a, tol));
}

}  // namespace facet_revolve_axis_profile_test
