// Tangent fit on solids built for the purpose: two coplanar top faces of a
// slab, and a prism whose rounded corner is one cylinder face between two walls.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "qel/facet/force/force_nodes.hpp"
#include "qel/facet/force/tangent_fit.hpp"
#include "slab_solids.hpp"
#include "solid_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_tangent_fit_test {

namespace {

using namespace qel;
using step::Vec3;

constexpr double kTol = 0.005;

std::size_t live_faces(const facet::Polyhedron& p) {
    std::size_t n = 0;
    for (const auto& f : p.faces) n += f.has_value();
    return n;
}

// Top faces 0 and 1 of a 4 x 2 slab, side by side on z = 4.
facet::Polyhedron two_tops() { return test::slab({{0, 0}, {2, 0}, {4, 0}, {4, 2}, {2, 2}, {0, 2}}, {{0, 1, 4, 5}, {1, 2, 3, 4}}); }

TEST(TangentFit, PlaneRegionMergesIntoItsParallelNeighbour) {
    facet::Polyhedron p = two_tops();
    const std::size_t before = live_faces(p);
    const auto r = facet::tangent_fit(p, {0}, 1, kTol);
    ASSERT_TRUE(facet::forced(r)) << std::get<std::string>(r);
    EXPECT_EQ(live_faces(p), before - 1);
    EXPECT_FALSE(p.faces[0] || p.faces[1]);
}

TEST(TangentFit, RefusalsLeaveTheSolid) {
    struct Case {
        const char* name;
        facet::FaceSet region;
        facet::Id other;
        step::Surface region_surface;
        const char* why;
    };
    const step::Plane tilted{{0, 0, 4}, step::normalized({0, std::sin(0.35), std::cos(0.35)})};  // 20 degrees
    const Case cases[] = {
        {"other in the region", {0, 1}, 1, step::Plane{{0, 0, 4}, {0, 0, 1}}, "no such face"},
        {"other removed", {0}, 99, step::Plane{{0, 0, 4}, {0, 0, 1}}, "tangent only to a plane"},
        {"tilted plane", {0}, 1, tilted, "the faces meet at an angle"},
        {"sphere region", {0}, 1, step::Sphere{{0, 0, 0}, 4}, "only a cylinder or a plane fits tangentially"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        facet::Polyhedron p = two_tops();
        p.faces[0]->surface = c.region_surface;
        const facet::Polyhedron copy = facet::clone_polyhedron(p);
        const auto r = facet::tangent_fit(p, c.region, c.other, kTol);
        ASSERT_FALSE(facet::forced(r));
        EXPECT_EQ(std::get<std::string>(r), c.why);
        EXPECT_TRUE(test::same_solid(p, copy));
    }
}

// A 4 x 4 prism of height 2 whose corner at (4, 4) is rounded with radius 1
// about (3, 3) in `n` steps; the rounded sides become one face on a cylinder
// whose axis is tilted a little, as a noisy fit leaves it. Faces: 3 the wall
// x = 4, 4 + n the wall y = 4, the cylinder the last slot.
struct Fillet {
    facet::Polyhedron p;
    facet::Id cylinder = 0;
    facet::Id wall_x = 3;
    facet::Id wall_y = 0;
};

Fillet filleted_prism(unsigned n) {
    std::vector<step::Vec2> outline{{0, 0}, {4, 0}, {4, 3}};
    for (unsigned i = 1; i < n; ++i) {
        const double a = std::numbers::pi / 2 * i / n;
        outline.push_back({3 + std::cos(a), 3 + std::sin(a)});
    }
    outline.push_back({3, 4});
    outline.push_back({0, 4});
    Fillet f{test::prism_polyhedron(outline, 2.0)};
    facet::FaceSet round;
    for (unsigned i = 0; i < n; ++i) round.insert(2 + 2 + i);
    const auto made = facet::force_onto(f.p, round, step::Cylinder{{3, 3, 1}, {0, 0, 1}, 1}, std::nullopt, 0.1, kTol, true);
    EXPECT_TRUE(facet::forced(made));
    f.cylinder = f.p.faces.size() - 1;
    f.wall_y = 4 + n;
    auto& c = std::get<step::Cylinder>(f.p.faces[f.cylinder]->surface);
    c = step::Cylinder{{3.002, 3, 1}, step::normalized({0, 0.002, 1}), 1.001};
    return f;
}

TEST(TangentFit, FilletIsRefittedTangentToBothWalls) {
    Fillet f = filleted_prism(8);
    ASSERT_TRUE(std::holds_alternative<step::Plane>(f.p.faces[f.wall_y]->surface));
    const auto r = facet::tangent_fit(f.p, {f.cylinder}, f.wall_x, kTol);
    ASSERT_TRUE(facet::forced(r)) << std::get<std::string>(r);
    const auto& c = std::get<step::Cylinder>(f.p.faces.back()->surface);
    EXPECT_NEAR(std::fabs(c.axis[2]), 1.0, 1e-12);  // along the walls' line of intersection
    EXPECT_NEAR(c.origin[0], 4 - c.r, 1e-9);        // tangent to x = 4
    EXPECT_NEAR(c.origin[1], 4 - c.r, 1e-9);        // and to y = 4
    EXPECT_NEAR(c.r, 1.0, 0.01);
}

TEST(TangentFit, CylinderRefusals) {
    {
        SCOPED_TRACE("a wall the fillet does not touch");
        Fillet f = filleted_prism(8);
        const facet::Polyhedron copy = facet::clone_polyhedron(f.p);
        const auto r = facet::tangent_fit(f.p, {f.cylinder}, 2, kTol);  // the wall y = 0
        ASSERT_FALSE(facet::forced(r));
        EXPECT_EQ(std::get<std::string>(r), "the faces meet at an angle");
        EXPECT_TRUE(test::same_solid(f.p, copy));
    }
    {
        SCOPED_TRACE("a second wall far off its nodes");
        Fillet f = filleted_prism(8);
        std::get<step::Plane>(f.p.faces[f.wall_y]->surface).origin = {0, 4.5, 0};
        const facet::Polyhedron copy = facet::clone_polyhedron(f.p);
        const auto r = facet::tangent_fit(f.p, {f.cylinder}, f.wall_x, kTol);
        ASSERT_FALSE(facet::forced(r));
        EXPECT_EQ(std::get<std::string>(r), "node: move over the limit");
        EXPECT_TRUE(test::same_solid(f.p, copy));
    }
}

TEST(TangentFit, TangentCylinderTouchesItsPlanes) {
    // Points on a circle of radius 1 about (1.02, 1) in the xy plane, two layers.
    std::vector<Vec3> points;
    for (int i = 0; i <= 10; ++i)
        for (const double z : {0.0, 1.0}) {
            const double a = std::numbers::pi + std::numbers::pi / 2 * i / 10;
            points.push_back({1.02 + std::cos(a), 1 + std::sin(a), z});
        }
    const auto c = facet::tangent_cylinder(points, {0, 0, 1}, {{{0, 0, 0}, {-1, 0, 0}}, {{0, 0, 0}, {0, -1, 0}}});
    ASSERT_TRUE(c);
    EXPECT_NEAR(c->origin[0], c->r, 1e-6);
    EXPECT_NEAR(c->origin[1], c->r, 1e-6);
    EXPECT_NEAR(c->origin[2], 0.5, 1e-12);
}

}  // namespace

}  // namespace facet_tangent_fit_test
