/*
 * Checks the distance queries on surfaces against points whose answers can be worked out by hand.
 * surface_distance gives an unsigned distance, signed_distance adds a sign and a normal,
 * surface_normal gives the direction alone and project_to_surface the foot point. Each returns an
 * empty optional where it has no answer, and much of the file pins down where that happens: on
 * axes and centres, beyond a patch or an open end, and for kinds that do not support a query. The
 * last tests cover exact surface equality and the normal and area of a triangle.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "qel/core/fault.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/step/surface_eval.hpp"
#include "vec_expect.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_distance_test {

using namespace qel::facet;
using namespace qel::step;

namespace {

constexpr double pi = std::numbers::pi;

// A patch over x and y from 0 to 2 with its height along z. All sixteen grid values are equal, so
// the surface is the plane z = height inside the patch.
HeightField flat_field(double height) {
    return HeightField{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 2}, {0, 2}, 4, 4, std::vector<double>(16, height)};
}

// The spine's four points are evenly spaced on the x axis, so it is a straight line from x = 0 to
// 3, and the pipe of radius 0.5 can be checked like a cylinder.
Pipe straight_pipe() {
    return Pipe{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, 0.5, {0, 0, 1}, false, {0, 2 * pi}, 0, 0, {}};
}

}  // namespace

// Points off each analytic surface by a known signed amount along its normal:
// distance, signed distance, normal and projection must agree.
TEST(SurfaceDistance, AnalyticKindsAgreeWithTheirFootPoints) {
    // Each foot lies on its surface and each normal is the outward unit normal there. For the
    // cone, the radius at z = 1 is 1 + 1 * 1 = 2, so the foot is (2, 0, 1), and the slope of 1
    // tips the normal down by 45 degrees.
    const struct {
        Surface s;
        Vec3 foot;
        Vec3 normal;
    } cases[] = {
        {Plane{{0, 0, 1}, {0, 0, 1}}, {3, -2, 1}, {0, 0, 1}},
        {Cylinder{{0, 0, 0}, {0, 0, 1}, 2}, {0, 2, 5}, {0, 1, 0}},
        {Cone{{0, 0, 0}, {0, 0, 1}, 1, 1}, {2, 0, 1}, {std::sqrt(0.5), 0, -std::sqrt(0.5)}},
        {Torus{{0, 0, 0}, {0, 0, 1}, 3, 1}, {3, 0, 1}, {0, 0, 1}},
        {Sphere{{1, 1, 1}, 2}, {1, 1, 3}, {0, 0, 1}},
    };
    for (const auto& c : cases) {
        // Negative offsets lie inside. They stay well short of any axis or centre, as the smallest
        // radius is the torus tube's 1, so the foot remains the nearest point.
        for (double off : {-0.3, 0.0, 0.4}) {
            const Vec3 q = add(c.foot, scale(c.normal, off));
            SCOPED_TRACE(to_text(c.s) + " offset " + std::to_string(off));
            EXPECT_NEAR(*surface_distance(c.s, q), std::fabs(off), 1e-12);
            const auto sd = signed_distance(c.s, q);
            ASSERT_TRUE(sd);
            EXPECT_NEAR(sd->d, off, 1e-12);
            expect_near(sd->normal, c.normal, 1e-12);
            expect_near(*surface_normal(c.s, q), c.normal, 1e-12);
            expect_near(*project_to_surface(c.s, q), c.foot, 1e-12);
        }
    }
}

// At these points every direction is equally near, so no normal or foot can be chosen, yet the
// distance is still well defined. signed_distance keeps its value and reports a zero normal, which
// callers must not treat as a unit vector; surface_normal and project_to_surface return nothing.
TEST(SurfaceDistance, PointsOnAxesAndCentres) {
    const Surface cyl{Cylinder{{0, 0, 0}, {0, 0, 1}, 2}};
    const Vec3 on_axis{0, 0, 5};
    EXPECT_EQ(surface_distance(cyl, on_axis), 2.0);
    EXPECT_EQ(signed_distance(cyl, on_axis)->d, -2.0);
    EXPECT_EQ(signed_distance(cyl, on_axis)->normal, (Vec3{0, 0, 0}));
    EXPECT_EQ(surface_normal(cyl, on_axis), std::nullopt);
    EXPECT_EQ(project_to_surface(cyl, on_axis), std::nullopt);

    // Behind the apex (z = -1/taper = -2) on the axis.
    const Surface cone{Cone{{0, 0, 0}, {0, 0, 1}, 1, 0.5}};
    // The radius here is 1 + 0.5 * -5 = -1.5 and counts by its magnitude, giving 1.5 / sqrt(1.25),
    // about 1.342. That is the distance to the cone's continuation past the apex, not the 3 back
    // to the apex itself.
    EXPECT_NEAR(*surface_distance(cone, {0, 0, -5}), std::fabs(1 + 0.5 * -5) / std::sqrt(1.25), 1e-15);
    EXPECT_EQ(surface_normal(cone, {0, 0, -5}), std::nullopt);

    const Surface sphere{Sphere{{1, 2, 3}, 4}};
    EXPECT_EQ(surface_distance(sphere, {1, 2, 3}), 4.0);
    EXPECT_EQ(signed_distance(sphere, {1, 2, 3})->d, -4.0);
    EXPECT_EQ(signed_distance(sphere, {1, 2, 3})->normal, (Vec3{0, 0, 0}));
    EXPECT_EQ(surface_normal(sphere, {1, 2, 3}), std::nullopt);
    EXPECT_EQ(project_to_surface(sphere, {1, 2, 3}), std::nullopt);

    const Surface torus{Torus{{0, 0, 0}, {0, 0, 1}, 3, 1}};
    // A torus has two such places: its axis, where no direction around it stands out, and the
    // centre circle of its tube. From the latter the distance is the minor radius, 1.
    EXPECT_EQ(surface_normal(torus, {0, 0, 1}), std::nullopt);
    EXPECT_EQ(surface_normal(torus, {3, 0, 0}), std::nullopt);
    EXPECT_EQ(project_to_surface(torus, {3, 0, 0}), std::nullopt);
    EXPECT_NEAR(*surface_distance(torus, {3, 0, 0}), 1.0, 1e-15);
}

TEST(SurfaceDistance, HeightFieldOnlyOverItsPatch) {
    const Surface hf{flat_field(0.5)};
    EXPECT_NEAR(*surface_distance(hf, {1, 1, 2}), 1.5, 1e-12);
    EXPECT_NEAR(signed_distance(hf, {1, 1, 2})->d, 1.5, 1e-12);
    EXPECT_NEAR(signed_distance(hf, {1, 1, 0})->d, -0.5, 1e-12);
    expect_near(*surface_normal(hf, {1, 1, 0}), {0, 0, 1}, 1e-12);
    // The patch limits are sharp: a point only 1e-9 outside gets no answer and is not clamped to
    // the border.
    for (const Vec3& q : {Vec3{-1e-9, 1, 0}, Vec3{1, 2 + 1e-9, 0}}) {
        EXPECT_EQ(surface_distance(hf, q), std::nullopt);
        EXPECT_EQ(signed_distance(hf, q), std::nullopt);
        EXPECT_EQ(surface_normal(hf, q), std::nullopt);
    }
    // A sloped field: height = 0.5 s over a length of 2, so the slope per unit length is 1/4.
    HeightField slope = flat_field(0);
    // The first index runs along x, so the four rows hold 0, 1/6, 1/3 and 1/2, evenly spaced and
    // therefore a plane. Rising 0.5 over a length of 2 gives the normal (-0.25, 0, 1) before
    // scaling.
    for (std::uint32_t i = 0; i < 4; ++i)
        for (std::uint32_t j = 0; j < 4; ++j)
            slope.h[i * 4 + j] = 0.5 * i / 3.0;
    expect_near(*surface_normal(Surface{slope}, {1, 1, 3}), normalized({-0.25, 0, 1}), 1e-8);
}

TEST(SurfaceDistance, OpenExtrusionEndsHaveNoDistanceButANormal) {
    const Extrusion e{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, false, {0, 0, 1}, {0, 1}};
    const Surface s{e};
    EXPECT_NEAR(*surface_distance(s, {1.5, 0.25, 0.5}), 0.25, 1e-9);
    // The magnitude is taken because the sign depends on the direction in which the profile runs,
    // which is not the point of this test.
    EXPECT_NEAR(std::fabs(signed_distance(s, {1.5, 0.25, 0.5})->d), 0.25, 1e-9);
    // Both points lie past an end of the profile, which covers x = 0 to 3. A distance measured to
    // the end would not be along the normal, so none is given, while the normal at the end, along
    // y, still is.
    for (const Vec3& q : {Vec3{-1, 0.2, 0}, Vec3{4, 0.2, 0}}) {
        EXPECT_EQ(surface_distance(s, q), std::nullopt);
        EXPECT_EQ(signed_distance(s, q), std::nullopt);
        ASSERT_TRUE(surface_normal(s, q));
        EXPECT_NEAR(std::fabs((*surface_normal(s, q))[1]), 1.0, 1e-9);
    }
    // No projection is given for an extrusion, even for a point beside the middle of its profile.
    EXPECT_EQ(project_to_surface(s, {1, 1, 1}), std::nullopt);
}

TEST(SurfaceDistance, ClosedExtrusionSignFollowsTheProfileNormal) {
    // A closed profile around the z axis: the normal T x dir points outwards for a
    // counter-clockwise profile.
    Extrusion e{{}, true, {0, 0, 1}, {0, 1}};
    // Eight points around a circle of radius 2, counter-clockwise. At (2, 0) the tangent is +y,
    // and +y x +z = +x, which points outwards, so a point outside must get a positive distance.
    for (int i = 0; i < 8; ++i)
        e.curve.push_back({2 * std::cos(2 * pi * i / 8), 2 * std::sin(2 * pi * i / 8), 0});
    const Surface s{e};
    // The start point is read from the surface itself, since the B-spline need not pass through
    // the points that shape it; starting from radius 2 would build that difference into the
    // result.
    const Vec3 on = *extrusion_point(s, 1.0, 0.3);
    const Vec3 out = scale(normalized({on[0], on[1], 0}), 0.2);
    const auto sd = signed_distance(s, add(on, out));
    ASSERT_TRUE(sd);
    EXPECT_NEAR(sd->d, 0.2, 1e-4);  // the B-spline profile is only nearly a circle
    EXPECT_NEAR(*surface_distance(s, add(on, out)), sd->d, 1e-12);
}

// On the spine there is no radial direction, so both queries that need a normal return nothing,
// while the plain distance is the radius. At 0.8 above the spine the distance is 0.8 - 0.5 = 0.3.
TEST(SurfaceDistance, PipeOnItsSpineAndOffIt) {
    const Surface s{straight_pipe()};
    EXPECT_EQ(signed_distance(s, {1.5, 0, 0}), std::nullopt);
    EXPECT_EQ(surface_normal(s, {1.5, 0, 0}), std::nullopt);
    EXPECT_NEAR(*surface_distance(s, {1.5, 0, 0}), 0.5, 1e-12);
    const auto sd = signed_distance(s, {1.5, 0, 0.8});
    ASSERT_TRUE(sd);
    EXPECT_NEAR(sd->d, 0.3, 1e-12);
    expect_near(sd->normal, {0, 0, 1}, 1e-12);
    EXPECT_EQ(project_to_surface(s, {1.5, 0, 0.8}), std::nullopt);
}

// A point taken from the helicoid must measure zero, but the kind has neither sign nor normal. The
// tube field has a normal, though no sign.
TEST(SurfaceDistance, HelicoidAndTubeFieldHaveNoSignedDistance) {
    const Surface h{Helicoid{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 1.0, {{0, 1}, {0.3, 1.5}}, {0, 1}, {0, 0}}};
    const Vec3 p = helicoid_point(h, 0.5, 0.5)->point;
    EXPECT_NEAR(*surface_distance(h, p), 0.0, 1e-9);
    EXPECT_EQ(signed_distance(h, p), std::nullopt);
    EXPECT_EQ(surface_normal(h, p), std::nullopt);

    const Surface tf{TubeField{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 4, {-pi / 2, pi / 2}, 1, 4, {1, 1, 1, 1}}};
    // The tube's centre circle has radius 4 and all its radii are 1, so x = 5.5 is 1.5 from the
    // centre and 0.5 from the surface. At x = 3.5 the angle around the tube is pi, beyond the
    // range of -pi/2 to pi/2.
    EXPECT_NEAR(*surface_distance(tf, {5.5, 0, 0}), 0.5, 1e-12);
    EXPECT_EQ(signed_distance(tf, {5.5, 0, 0}), std::nullopt);
    expect_near(*surface_normal(tf, {5.5, 0, 0}), {1, 0, 0}, 1e-9);
    // The inner side lies outside phi: no radius, no distance.
    EXPECT_EQ(surface_distance(tf, {3.5, 0, 0}), std::nullopt);
    EXPECT_EQ(surface_normal(tf, {3.5, 0, 0}), std::nullopt);
}

// A Helicoid whose profile is one point sweeps a helix: its distance is that
// from the helix point at the point's angle and turn, not an internal fault.
TEST(SurfaceDistance, OnePointHelicoidMeasuresToItsHelix) {
    const double a = pi / 3, z = 0.2 + 1.0 / 6;  // the helix at angle a: radius 1.5, height 0.2 + a / 2 pi
    const Surface h{Helicoid{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 1.0, {{0.2, 1.5}}, {0, 4 * pi}, {0, 0}}};
    struct Case {
        Vec3 q;
        double distance;
    };
    // With a pitch of 1 and a range of two turns, the same angle is met again one unit higher. The
    // last case is 0.3 above the helix and counts in full, since the foot is taken at the point's
    // own angle, although the slanted helix passes slightly closer elsewhere. The next turn, 0.7
    // further up, must not be chosen.
    const Case cases[] = {
        {{1.5 * std::cos(a), 1.5 * std::sin(a), z}, 0.0},
        {{1.5 * std::cos(a), 1.5 * std::sin(a), z + 1}, 0.0},  // a turn higher
        {{1.9 * std::cos(a), 1.9 * std::sin(a), z}, 0.4},
        {{1.5 * std::cos(a), 1.5 * std::sin(a), z + 0.3}, 0.3},
    };
    for (const Case& c : cases) {
        const auto d = surface_distance(h, c.q);
        ASSERT_TRUE(d);
        EXPECT_NEAR(*d, c.distance, 1e-12);
    }
    // A tapered helix: the radius grows by k per unit of height.
    const Surface tapered{Helicoid{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 1.0, {{0.2, 1.5}}, {0, 4 * pi}, {0, 0.5}}};
    // The growth counts from height 0, not from the profile point's 0.2: at z = 0.3667 the radius
    // is 1.5 + 0.1833 = 1.6833.
    const double r = 1.5 + 0.5 * z;
    EXPECT_NEAR(*surface_distance(tapered, {r * std::cos(a), r * std::sin(a), z}), 0.0, 1e-12);
}

// An empty result here means that the kind is not handled by this function, not that the point has
// no distance. The sphere is handled: the point is sqrt(14) from the centre, less the radius of 1.
TEST(SurfaceDistance, ClosedFormsOnlyForPlaneCylinderCone) {
    const Vec3 q{1, 2, 3};
    EXPECT_EQ(surface_distance_uv(Plane{{0, 0, 0}, {0, 0, 1}}, q), std::nullopt);
    EXPECT_EQ(surface_distance_uv(Cylinder{{0, 0, 0}, {0, 0, 1}, 1}, q), std::nullopt);
    EXPECT_EQ(surface_distance_uv(Cone{{0, 0, 0}, {0, 0, 1}, 1, 0}, q), std::nullopt);
    EXPECT_NEAR(*surface_distance_uv(Sphere{{0, 0, 0}, 1}, q), std::sqrt(14.0) - 1, 1e-12);
}

// Fields compare as numbers, not as bytes: -0.0 equals 0.0, and a NaN makes a surface unequal even
// to itself. The kinds must match first, and lists must agree in length, so a rho holding a single
// 0.0 differs from an empty one.
TEST(SurfaceEq, ExactFieldEquality) {
    const Surface p{Plane{{0, 0, 0}, {0, 0, 1}}};
    EXPECT_TRUE(surface_eq(p, Plane{{-0.0, 0, 0}, {0, 0, 1}}));
    EXPECT_FALSE(surface_eq(p, Cylinder{{0, 0, 0}, {0, 0, 1}, 0}));
    const Surface nan{Sphere{{0, 0, 0}, std::nan("")}};
    EXPECT_FALSE(surface_eq(nan, nan));
    Pipe a = straight_pipe(), b = straight_pipe();
    EXPECT_TRUE(surface_eq(a, b));
    b.upright = true;
    EXPECT_FALSE(surface_eq(a, b));
    b = a;
    b.rho = {0.0};
    EXPECT_FALSE(surface_eq(a, b));
}

// The normal follows the right-hand rule, so swapping two corners flips it. Corners on one line
// give zero area and an empty normal, which callers have to check before use, and index 4 in a
// list of four vertices is a fault.
TEST(TriangleNormal, UnitNormalAndArea) {
    const std::vector<Vec3> v{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}};
    const TriangleNormal t = triangle_normal(v, {0, 1, 2});
    EXPECT_EQ(t.normal, (Vec3{0, 0, 1}));
    EXPECT_EQ(t.area, 0.5);
    EXPECT_EQ(triangle_normal(v, {0, 2, 1}).normal, (Vec3{0, 0, -1}));
    const TriangleNormal line = triangle_normal(v, {0, 1, 3});
    EXPECT_EQ(line.normal, std::nullopt);
    EXPECT_EQ(line.area, 0.0);
    EXPECT_THROW(triangle_normal(v, {0, 1, 4}), qel::InternalFault);
}

}  // namespace facet_distance_test
