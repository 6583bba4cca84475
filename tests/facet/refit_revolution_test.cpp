// Refitting a cylinder or cone to points from a start axis: the axis search
// and the snap onto a coordinate axis within 2 degrees.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "qel/facet/revolve/fit_revolution.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_refit_revolution_test {

namespace {

using namespace qel;
using step::Vec3;

// Points on a cylinder (radius r, or a cone of taper k) about the unit axis a
// through c: 24 around, 5 along.
std::vector<Vec3> around(const Vec3& c, const Vec3& a, double r, double k = 0) {
    const Vec3 u = step::normalized(step::cross(a, std::fabs(a[0]) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0}));
    const Vec3 v = step::cross(a, u);
    std::vector<Vec3> out;
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 24; ++i) {
            const double phi = 2 * std::numbers::pi * i / 24, h = 0.5 * j;
            const double rho = r + k * h;
            out.push_back(step::add(step::add(c, step::scale(a, h)),
                                    step::add(step::scale(u, rho * std::cos(phi)), step::scale(v, rho * std::sin(phi)))));
        }
    return out;
}

Vec3 tilted(double degrees, double sign = 1) {
    const double t = degrees * std::numbers::pi / 180;
    return {std::sin(t), 0, sign * std::cos(t)};
}

TEST(RefitRevolution, SnapsNearAxisWhenCheapOnly) {
    const auto near_z = around({0, 0, 0}, tilted(1), 2);
    struct Case {
        const char* name;
        std::vector<Vec3> points;
        Vec3 start;
        double tol;
        bool snapped;
    };
    const Case cases[] = {
        {"1 degree, loose tol", near_z, tilted(1), 1.0, true},
        {"1 degree from -z", around({0, 0, 0}, tilted(1, -1), 2), tilted(1, -1), 1.0, true},
        {"1 degree, tight tol", near_z, tilted(1), 1e-6, false},
        {"3 degrees", around({0, 0, 0}, tilted(3), 2), tilted(3), 1.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto s = facet::refit_revolution(c.points, c.start, false, c.tol);
        ASSERT_TRUE(s);
        const auto& cyl = std::get<step::Cylinder>(*s);
        if (c.snapped) {
            EXPECT_EQ(cyl.axis, (Vec3{0, 0, c.start[2] > 0 ? 1.0 : -1.0}));
        } else {
            EXPECT_NEAR(step::dot(cyl.axis, c.start), 1.0, 1e-6);
            EXPECT_NE(cyl.axis[0], 0.0);
        }
        EXPECT_NEAR(cyl.r, 2.0, 0.05);
    }
}

TEST(RefitRevolution, SearchFindsTheAxisAndConeStaysACone) {
    // Start 10 degrees off a cylinder about (1, 0, 1) / sqrt 2.
    const Vec3 a = step::normalized({1, 0, 1});
    const auto points = around({1, 2, 3}, a, 1.5);
    const auto s = facet::refit_revolution(points, step::normalized({1, 0.3, 1}), false, 0.01);
    ASSERT_TRUE(s);
    EXPECT_NEAR(std::fabs(step::dot(std::get<step::Cylinder>(*s).axis, a)), 1.0, 1e-6);
    const auto cone = facet::refit_revolution(around({0, 0, 0}, {1, 0, 0}, 1.0, 0), {1, 0, 0}, true, 0.01);
    ASSERT_TRUE(cone);
    EXPECT_TRUE(std::holds_alternative<step::Cone>(*cone));
}

}  // namespace

}  // namespace facet_refit_revolution_test
