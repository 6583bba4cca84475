// Rolling-ball geometry: the ball centre, the side of a surface, profile caps
// of extruded sides and the gap of a point from the ball.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "qel/facet/blends/ball_geometry.hpp"
#include "qel/facet/polyhedron.hpp"
#include "qel/step/bspline.hpp"
#include "retooth_solids.hpp"

namespace qel::facet::ball::facet_blends_ball_geometry_test {
namespace {

using step::Vec3;

constexpr double kPi = std::numbers::pi;
const double kInf = std::numeric_limits<double>::infinity();

// A ball of radius 2 in the corner above z = 0 and in front of x = 0.
BallFrame corner(double r = 2) {
    return {step::Plane{{0, 0, 0}, {0, 0, 1}}, step::Plane{{0, 0, 0}, {1, 0, 0}}, 1, 1, r};
}

// A closed profile in the plane z = 0: poles on the ellipse with half axes
// 10 (along x) and 5, the first pole at angle 0.
step::Extrusion ellipse(unsigned poles = 64) {
    step::Extrusion e;
    for (unsigned i = 0; i < poles; ++i) {
        const double a = 2 * kPi * i / poles;
        e.curve.push_back({10 * std::cos(a), 5 * std::sin(a), 0});
    }
    e.closed = true;
    e.dir = {0, 0, 1};
    e.h = {0, 5};
    return e;
}

// An open profile: poles on a half circle of radius 1.
step::Extrusion hook() {
    step::Extrusion e;
    for (unsigned i = 0; i <= 16; ++i) {
        const double a = kPi * i / 16;
        e.curve.push_back({std::cos(a), std::sin(a), 0});
    }
    e.dir = {0, 0, 1};
    e.h = {0, 5};
    return e;
}

Vec3 offset_point(const step::Extrusion& e, double t, double d) {
    const double I = 2 * kPi / 2000;
    auto P = [&](double x) { return step::extrusion_curve_point(e, x / (2 * kPi)); };
    const Vec3 T = step::sub(P(t + I), P(t - I));
    return step::add(P(t), step::scale(step::unit_or_zero(step::cross(T, e.dir)), d));
}

TEST(BallCentreTest, CornerAndParallelPlanes) {
    Vec3 start{1, 5, 1};
    const auto c = ball_centre(corner(), start);
    ASSERT_TRUE(c);
    EXPECT_NEAR((*c)[0], 2, 1e-12);
    EXPECT_NEAR((*c)[1], 5, 1e-12);
    EXPECT_NEAR((*c)[2], 2, 1e-12);
    EXPECT_EQ(start, *c);
    BallFrame parallel = corner();
    parallel.b = step::Plane{{0, 0, 5}, {0, 0, 1}};
    Vec3 p{1, 1, 1};
    EXPECT_FALSE(ball_centre(parallel, p));
    EXPECT_EQ(ball_gap({}, parallel, {1, 1, 1}), kInf);
    // A point 2 from its centre (2, 5, 2) lies on the ball.
    EXPECT_NEAR(ball_gap({}, corner(), {4, 5, 2}), 0, 1e-12);
}

TEST(BallPointsTest, CosinesSpineAndTrianglesOnTheBall) {
    // Points on the ball of radius 2 around (2, y, 2), beside the wall x = 4.
    const step::Surface wall = step::Plane{{4, 0, 0}, {1, 0, 0}};
    const auto cos = tangency_cosines({{4, 0, 2}, {2, 1, 4}}, corner(), wall);
    ASSERT_EQ(cos.size(), 2u);
    EXPECT_NEAR(cos[0], 1, 1e-12);
    EXPECT_NEAR(cos[1], 0, 1e-12);
    BallFrame parallel = corner();
    parallel.b = step::Plane{{0, 0, 5}, {0, 0, 1}};
    EXPECT_TRUE(tangency_cosines({{4, 0, 2}}, parallel, wall).empty());

    Polyhedron p({{4, 0, 2}, {2, 1, 4}, {2 + std::sqrt(2.0), 2, 2 + std::sqrt(2.0)}, {3, 0, 2}});
    p.triangles = {{0, 1, 2}, {0, 1, 3}};
    const auto spine = spine_samples({2, 3}, corner(), p);
    ASSERT_EQ(spine.size(), 2u);
    EXPECT_EQ(spine[0].first, 2u);
    EXPECT_NEAR(spine[0].second[1], 2, 1e-12);
    const NodeSet none, excluded{1};
    EXPECT_TRUE(triangle_on_ball({p, {}, corner(), 0.01, none}, 0));
    EXPECT_FALSE(triangle_on_ball({p, {}, corner(), 0.01, none}, 1));  // (3, 0, 2) lies 1 inside
    EXPECT_FALSE(triangle_on_ball({p, {}, corner(), 0.01, excluded}, 0));
}

TEST(SideOfPointsTest, SignAndShareOfAllPoints) {
    const step::Surface plane = step::Plane{{0, 0, 0}, {0, 0, 1}};
    const auto on = side_of_points({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 0.01, 1, plane);
    EXPECT_TRUE(on.accepted);
    EXPECT_EQ(on.sign, -1);
    // Over a field on [0, 4]^2 the points beyond x = 4 have no distance but
    // still count among all points: 6 of 10 in the band pass, 5 of 10 do not.
    const step::Surface field = test::flat_field(0, 0, 4, 0);
    auto points = [](unsigned inside, unsigned outside) {
        std::vector<Vec3> out;
        for (unsigned i = 0; i < inside; ++i) out.push_back({1 + 0.1 * i, 1, 0.5});
        for (unsigned i = 0; i < outside; ++i) out.push_back({9 + 0.1 * i, 1, 0.5});
        return out;
    };
    const auto six = side_of_points(points(6, 4), 0.01, 1, field);
    EXPECT_TRUE(six.accepted);
    EXPECT_EQ(six.sign, 1);
    EXPECT_FALSE(side_of_points(points(5, 5), 0.01, 1, field).accepted);
}

TEST(ProfileCapsTest, ConvexAndGentleProfilesHaveNone) {
    const step::Surface e = ellipse();
    const step::Surface plane = step::Plane{{0, 0, 0}, {0, 0, 1}};
    // Outside the ellipse the profile is convex to the ball; inside, the
    // tightest curvature radius is 5^2 / 10 = 2.5 > 2 / 0.9.
    for (const auto& [r, s] : {std::pair{3.0, 1.0}, std::pair{2.0, -1.0}}) {
        const auto caps = profile_caps(r, e, s, plane, 1);
        ASSERT_EQ(caps.size(), 1u);
        EXPECT_TRUE(caps[0].ranges.empty()) << r;
    }
    EXPECT_TRUE(profile_caps(3, plane, 1, plane, 1).empty());
}

TEST(ProfileCapsTest, TightEndsGetOneWidenedRangeEach) {
    const step::Extrusion e = ellipse();
    const auto caps = profile_caps(3, step::Plane{}, 1, e, -1);
    ASSERT_EQ(caps.size(), 1u);
    ASSERT_EQ(caps[0].ranges.size(), 2u);
    // The end at angle 0 wraps past sample 1999: found once, past 2 pi.
    const auto [w0, w1] = caps[0].ranges[1];
    const auto [m0, m1] = caps[0].ranges[0];
    EXPECT_LT(w0, 2 * kPi);
    EXPECT_GT(w1, 2 * kPi);
    EXPECT_LT(m0, kPi);
    EXPECT_GT(m1, kPi);
    // Both ranges are widened to the crossing of the offset curve: its points
    // at the two ends meet.
    for (const auto& [t0, t1] : caps[0].ranges) {
        const Vec3 a = offset_point(e, t0, -3), b = offset_point(e, t1, -3);
        EXPECT_LT(step::norm(step::sub(a, b)), 0.05) << t0 << " " << t1;
    }
    // A point on the side near the wrapped end, just past angle 0, lies in its
    // cap through u + 2 pi; a point at the flat middle does not.
    const BallFrame frame = corner();
    EXPECT_EQ(ball_gap(caps, frame, {9.9, 0.3, 1}), kInf);
    EXPECT_NEAR(ball_gap(caps, frame, {4, 5, 2}), 0, 1e-12);
    const auto items = cap_trace_items(caps);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_TRUE(items[0].defined);
    EXPECT_NEAR(items[0].point[0], -99.6, 0.5);  // the end at x = -10, in millimetres
}

TEST(ProfileCapsTest, OpenProfileEndsAreNoCaps) {
    const auto caps = profile_caps(3, hook(), -1, step::Plane{}, 1);
    ASSERT_EQ(caps.size(), 1u);
    ASSERT_EQ(caps[0].ranges.size(), 1u);
    EXPECT_GT(caps[0].ranges[0].first, 0);
    EXPECT_LE(caps[0].ranges[0].second, 1);
}

}  // namespace
}  // namespace qel::facet::ball
