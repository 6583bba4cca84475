/*
 * Gives tangent_circle pairs of surfaces about a shared axis that miss tangency by a fraction of
 * tol, and checks that it returns the second one adjusted to touch the first exactly, with their
 * circle of contact. The first argument stays fixed, so swapping the two changes which surface
 * moves. Each accepted result is also sampled by expect_touching against both surfaces. A closing
 * table holds pairs that must give no result.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "qel/facet/arcs/tangent_circle.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "vec_expect.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_arcs_tangent_circle_test {

namespace {

using namespace qel::facet;
using namespace qel::step;

constexpr double tol = 0.01;
const Torus torus{{0, 0, 0}, {0, 0, 1}, 10, 2};

// Every point of the contact circle lies on both surfaces.
void expect_touching(const TangentCircle& t, const Surface& a) {
    // The fixed vector only has to be not parallel to the axis, or the cross product would vanish
    // and leave no direction to start from.
    const Vec3 x = normalized(cross(t.contact.axis, {0.3, 0.4, 0.5}));
    for (int i = 0; i < 8; ++i) {
        // Steps of 0.785 are just under 45 degrees, so eight samples go round the whole circle.
        const double phi = i * 0.785;
        const Vec3 y = cross(t.contact.axis, x);
        const Vec3 p = add(t.contact.center, add(scale(x, t.contact.r * std::cos(phi)), scale(y, t.contact.r * std::sin(phi))));
        EXPECT_NEAR(*surface_distance(a, p), 0, 1e-9);
        EXPECT_NEAR(*surface_distance(t.b, p), 0, 1e-9);
    }
}

TEST(ArcsTangentCircle, APlaneUnderATorusMovesToTouchIt) {
    // The torus bottoms out at z = 0 - 2 on a circle of radius 10. The plane starts 0.003 above
    // that, and its origin also shifts from (3, 4) onto the axis.
    const auto t = tangent_circle(torus, Plane{{3, 4, -2 + 0.3 * tol}, {0, 0, 1}}, tol);
    ASSERT_TRUE(t);
    expect_near(std::get<Plane>(t->b).origin, {0, 0, -2}, 1e-12);
    EXPECT_EQ(std::get<Plane>(t->b).normal, (Vec3{0, 0, 1}));
    expect_near(t->contact.center, {0, 0, -2}, 1e-12);
    EXPECT_NEAR(t->contact.r, 10, 1e-12);
    expect_touching(*t, torus);
}

TEST(ArcsTangentCircle, ACylinderAroundATorusTakesANewRadius) {
    const Cylinder wall{{0, 0, 5}, {0, 0, 1}, 12 + 0.4 * tol};
    const auto t = tangent_circle(torus, wall, tol);
    ASSERT_TRUE(t);
    EXPECT_NEAR(std::get<Cylinder>(t->b).r, 12, 1e-12);
    EXPECT_NEAR(t->contact.r, 12, 1e-12);
    expect_touching(*t, torus);

    // Roles swapped: the torus moves, the cylinder stays.
    const auto s = tangent_circle(wall, torus, tol);
    ASSERT_TRUE(s);
    // The tube radius stays 2, so the major radius absorbs the gap: 12.004 - 2 = 10.004.
    EXPECT_NEAR(std::get<Torus>(s->b).major, 10 + 0.4 * tol, 1e-12);
    EXPECT_EQ(std::get<Torus>(s->b).minor, 2);
    EXPECT_NEAR(s->contact.r, 12 + 0.4 * tol, 1e-12);
    expect_touching(*s, wall);
}

TEST(ArcsTangentCircle, AConeBesideATorus) {
    // The cone's radius grows by 0.1 per unit of height, so a radial gap g at the tube centre's
    // height is g / sqrt(1 + 0.1²) measured square to its side. Touching a tube of radius 2
    // therefore takes a radius of 10 + 2k there.
    const double k = std::sqrt(1.01);
    const Cone cone{{0, 0, 0}, {0, 0, 1}, 10 + (2 + 0.5 * tol) * k, 0.1};
    const auto t = tangent_circle(torus, cone, tol);
    ASSERT_TRUE(t);
    EXPECT_NEAR(std::get<Cone>(t->b).r, 10 + 2 * k, 1e-12);
    expect_touching(*t, torus);
}

TEST(ArcsTangentCircle, None) {
    // At the contact radius of 10 this tilt lifts the plane by about 0.1, ten times tol.
    const double tilt = 0.01;
    struct Case {
        const char* name;
        Surface a, b;
    };
    // Closeness alone is not enough: the two tori, 4 apart with tubes of radius 2, touch exactly
    // and are still refused. The axis offset of 2e-6 is refused although it is far below tol.
    const std::vector<Case> cases{
        {"two cylinders", Cylinder{{}, {0, 0, 1}, 5}, Cylinder{{}, {0, 0, 1}, 7}},
        {"a plane and a cylinder", Plane{{0, 0, 1}, {0, 0, 1}}, Cylinder{{}, {0, 0, 1}, 7}},
        {"two tori", torus, Torus{{0, 0, 4}, {0, 0, 1}, 10, 2}},
        {"a sphere", torus, Sphere{{0, 0, -4}, 2}},
        {"a tilted plane", torus, Plane{{0, 0, -2}, {0, std::sin(tilt), std::cos(tilt)}}},
        {"a torus off the axis", Cylinder{{}, {0, 0, 1}, 12}, Torus{{2e-6, 0, 0}, {0, 0, 1}, 10, 2}},
        {"apart by more than tol", torus, Plane{{0, 0, -2 - 1.5 * tol}, {0, 0, 1}}},
        {"overlapping by more than tol", torus, Plane{{0, 0, -2 + 1.5 * tol}, {0, 0, 1}}},
        {"a contact circle within tol of the axis", Torus{{}, {0, 0, 1}, 0.5 * tol, 2}, Plane{{0, 0, -2}, {0, 0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(tangent_circle(c.a, c.b, tol));
    }
}

}  // namespace

}  // namespace facet_arcs_tangent_circle_test
