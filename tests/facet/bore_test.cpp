// Bores on turned solids built for the purpose (shafts about the z axis whose
// faces are chosen rows of a revolved mesh): finding and measuring a bore, the
// 1 degree coverage rule, and resizing with a rim cone and a drill point.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "qel/facet/force/bore.hpp"
#include "qel/facet/force/resize_bore.hpp"
#include "round_solids.hpp"
#include "solid_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_bore_test {

namespace {

using namespace qel;
using facet::Bore;
using facet::find_bore;
using test::RevolvedMesh;

constexpr double kTol = 0.005;
const step::Vec3 kZ{0, 0, 1};

step::Surface cylinder(double r) { return step::Cylinder{{0, 0, 0}, kZ, r}; }

// A shaft of radius 2 over two rows of n segments; the segments from
// `other_from` on belong to face 3 on `other`.
facet::Polyhedron shaft(unsigned n, unsigned other_from, const step::Surface& other) {
    const RevolvedMesh m = test::revolved_mesh({{2, 0}, {2, 1}, {2, 2}}, n);
    facet::Labels labels = test::row_labels(m, 0, {1, 1}, 2);
    for (unsigned s = other_from; s < n; ++s)
        for (std::size_t row : {0, 1}) test::label_quad(m, labels, row, s, 3);
    return test::labelled_solid(m, labels, {test::cap_plane(m, false), cylinder(2), test::cap_plane(m, true), other});
}

TEST(BoreFinding, ShaftIsFullAndMeasured) {
    const facet::Polyhedron p = shaft(24, 24, cylinder(2));
    const Bore b = find_bore(p, 1, kTol);
    EXPECT_EQ(b.full, 1);
    EXPECT_EQ(b.faces, facet::FaceSet{1});
    EXPECT_NEAR(b.length, 2.0, 1e-12);
    EXPECT_FALSE(b.internal);  // material inside: a shaft
    EXPECT_EQ(find_bore(p, 0, kTol).full, 2);   // a plane is no bore
    EXPECT_EQ(find_bore(p, 99, kTol).full, 2);  // nor a face beyond the table
}

TEST(BoreFinding, HalvesOfOneShaftJoin) {
    const facet::Polyhedron p = shaft(24, 12, cylinder(2));
    const Bore b = find_bore(p, 3, kTol);
    EXPECT_EQ(b.faces, (facet::FaceSet{1, 3}));
    EXPECT_EQ(b.full, 1);
    // A neighbour of another radius does not join; what is left covers part of the turn.
    const facet::Polyhedron q = shaft(24, 12, cylinder(2 + 2 * kTol));
    const Bore c = find_bore(q, 1, kTol);
    EXPECT_EQ(c.faces, facet::FaceSet{1});
    EXPECT_EQ(c.full, 0);
}

// One segment of the row is a plane: a gap of 360 / n degrees in the turn.
TEST(BoreFinding, GapOfAtMostOneDegreeStillCoversTheTurn) {
    for (const auto& [n, full] : {std::pair{400u, 1}, std::pair{300u, 0}}) {
        SCOPED_TRACE(n);
        const double phi = 2 * std::numbers::pi * (n - 1) / n;
        const step::Vec3 mid{2 * std::cos(phi + std::numbers::pi / n), 2 * std::sin(phi + std::numbers::pi / n), 0};
        const facet::Polyhedron p = shaft(n, n - 1, step::Plane{mid, step::normalized(mid)});
        EXPECT_EQ(find_bore(p, 1, kTol).full, full);
    }
}

TEST(BoreResize, RimConeMovesOutByTheStep) {
    // Shaft of radius 2 up to z = 2, then a 45 degree chamfer to radius 1.6 and the top plane.
    const RevolvedMesh m = test::revolved_mesh({{2, 0}, {2, 1}, {2, 2}, {1.6, 2.4}}, 24);
    const facet::Labels labels = test::row_labels(m, 0, {1, 1, 2}, 3);
    facet::Polyhedron p = test::labelled_solid(
        m, labels, {test::cap_plane(m, false), cylinder(2), step::Cone{{0, 0, 2}, kZ, 2, -1}, test::cap_plane(m, true)});
    const Bore b = find_bore(p, 1, kTol);
    ASSERT_EQ(b.full, 1);
    const auto move = facet::resize_bore(p, {b}, 2.2, kTol);
    ASSERT_TRUE(facet::forced(move)) << std::get<std::string>(move);
    EXPECT_NEAR(std::get<double>(move), 0.2, 1e-9);
    EXPECT_EQ(std::get<step::Cylinder>(p.faces[1]->surface).r, 2.2);
    const auto& cone = std::get<step::Cone>(p.faces[2]->surface);
    EXPECT_NEAR(cone.r, 2.2, 1e-12);
    EXPECT_EQ(cone.taper, -1);
    const step::Vec3& top = p.vertices[m.ring_vertex(3, 0)];
    EXPECT_NEAR(std::hypot(top[0], top[1]), 1.8, 1e-12);
    EXPECT_EQ(top[2], 2.4);
}

// A point cone (face 1) from radius 0.1 at z = 0 up to the shaft of radius 2
// (face 2) at z = 1.9; face 0 is the tiny bottom disc, face 3 the top.
RevolvedMesh drill_mesh() { return test::revolved_mesh({{0.1, 0}, {1.05, 0.95}, {2, 1.9}, {2, 3}, {2, 4}}, 24); }
facet::Polyhedron drilled(const RevolvedMesh& m) {
    const facet::Labels labels = test::row_labels(m, 0, {1, 1, 2, 2}, 3);
    return test::labelled_solid(
        m, labels, {test::cap_plane(m, false), step::Cone{{0, 0, 0}, kZ, 0.1, 1}, cylinder(2), test::cap_plane(m, true)});
}

TEST(BoreResize, DrillPointIsRefittedThroughItsMovedRim) {
    const RevolvedMesh m = drill_mesh();
    facet::Polyhedron p = drilled(m);
    const Bore b = find_bore(p, 2, kTol);
    ASSERT_EQ(b.full, 1);
    const auto move = facet::resize_bore(p, {b}, 2.2, kTol);
    ASSERT_TRUE(facet::forced(move)) << std::get<std::string>(move);
    const auto& cone = std::get<step::Cone>(p.faces[1]->surface);
    EXPECT_NEAR(cone.r, 0.1, 1e-9);
    EXPECT_NEAR(cone.taper, 2.1 / 1.9, 1e-9);
    // The cone's own middle ring follows the refitted profile.
    const step::Vec3& mid = p.vertices[m.ring_vertex(1, 0)];
    EXPECT_NEAR(std::hypot(mid[0], mid[1]), 0.1 + 0.95 * 2.1 / 1.9, 1e-9);
    // Shrinking below the point's rim turns the cone over.
    const Bore again = find_bore(p, 2, kTol);
    const auto refused = facet::resize_bore(p, {again}, 0.05, kTol);
    ASSERT_FALSE(facet::forced(refused));
    EXPECT_EQ(std::get<std::string>(refused), "a cone at the bore would turn over");
}

// Every refusal leaves the solid as it was.
TEST(BoreResize, FacesThatCannotFollowRefuse) {
    const RevolvedMesh m = drill_mesh();
    struct Case {
        const char* name;
        void (*edit)(facet::Polyhedron&, const RevolvedMesh&);
        const char* why;
    };
    const Case cases[] = {
        {"tilted end plane",
         [](facet::Polyhedron& p, const RevolvedMesh&) {
             p.faces[3]->surface = step::Plane{{0, 0, 4}, step::normalized({0, 0.5, 0.866})};
         },
         "a tilted plane borders the bore"},
        {"side wall",
         [](facet::Polyhedron& p, const RevolvedMesh&) {
             p.faces[3]->surface = step::Plane{{0, 0, 4}, step::normalized({1, 0, 0.2})};
         },
         "a side wall runs into the bore"},
        {"bent point",
         [](facet::Polyhedron& p, const RevolvedMesh& mesh) {
             auto& v = p.vertices[mesh.ring_vertex(0, 0)];
             v = step::scale(v, 2);
         },
         "a cone at the bore would bend"},
        {"thread", [](facet::Polyhedron& p, const RevolvedMesh&) { p.faces[1]->surface = step::Helicoid{}; },
         "a thread borders the bore"},
        {"sphere",
         [](facet::Polyhedron& p, const RevolvedMesh&) { p.faces[1]->surface = step::Sphere{{0, 0, 0}, 1}; },
         "a curved face other than a coaxial cone borders the bore"},
        {"cone off the axis",
         [](facet::Polyhedron& p, const RevolvedMesh&) { p.faces[1]->surface = step::Cone{{0.1, 0, 0}, kZ, 0.1, 1}; },
         "a curved face other than a coaxial cone borders the bore"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        facet::Polyhedron p = drilled(m);
        c.edit(p, m);
        const facet::Polyhedron copy = facet::clone_polyhedron(p);
        const auto r = facet::resize_bore(p, {find_bore(p, 2, kTol)}, 2.2, kTol);
        ASSERT_FALSE(facet::forced(r));
        EXPECT_EQ(std::get<std::string>(r), c.why);
        EXPECT_TRUE(test::same_solid(p, copy));
    }
    facet::Polyhedron p = drilled(m);
    const Bore b = find_bore(p, 2, kTol);
    for (const double r : {0.0, -1.0, std::nan("")})
        EXPECT_EQ(std::get<std::string>(facet::resize_bore(p, {b}, r, kTol)), "radius must be positive");
}

TEST(BoreResize, FlatConeAtTheBoreRefuses) {
    // The shaft ends in a flat ring (on a coaxial cone) down to radius 0.4.
    const RevolvedMesh m = test::revolved_mesh({{2, 0}, {2, 1}, {2, 2}, {0.4, 2}}, 24);
    const facet::Labels labels = test::row_labels(m, 0, {1, 1, 2}, 3);
    facet::Polyhedron p = test::labelled_solid(
        m, labels, {test::cap_plane(m, false), cylinder(2), step::Cone{{0, 0, 2}, kZ, 2, 0}, test::cap_plane(m, true)});
    const auto r = facet::resize_bore(p, {find_bore(p, 1, kTol)}, 2.2, kTol);
    ASSERT_FALSE(facet::forced(r));
    EXPECT_EQ(std::get<std::string>(r), "a flat cone borders the bore");
}

}  // namespace

}  // namespace facet_bore_test
