// Radius snapping and the common radius of parallel cylinders.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "chain_solids.hpp"
#include "journal_check.hpp"
#include "qel/facet/passes/common_radius.hpp"
#include "qel/facet/passes/snap_radius.hpp"
#include "retooth_solids.hpp"

namespace qel::facet::facet_passes_retooth_radius_test {
namespace {

using test::add_tube;

// Tests two passes that correct a face's stored radius from the mesh nodes it covers. The models
// give a face nodes on one radius and a surface that may carry a slightly different radius or
// axis, so a test can tell which of the two a pass followed. snap_radius goes to a round value,
// common_radius to one that parallel cylinders share. Both change the polyhedron in place, and
// common_radius prints its tries in mm, ten times the model value.
const step::Vec3 kZ{0, 0, 1};

step::Surface cylinder(double cx, double cy, double r) { return step::Cylinder{{cx, cy, 0}, kZ, r}; }

// The face slot must be filled and hold a cylinder, as std::get throws on another surface type.
// The reference points into p.faces, so do not keep it across a call that adds faces.
const step::Cylinder& cyl_of(const Polyhedron& p, Id f) { return std::get<step::Cylinder>(p.faces[f]->surface); }

TEST(SnapRadiusTest, CylinderGoesToTheRoundRadius) {
    Polyhedron p;
    const Id f = add_tube(p, 12, 0, 0, 0.5, 1, cylinder(0, 0, 0.4997));
    // Already on a round radius, so it must keep its surface exactly and print nothing; the single
    // newline counted below checks the latter.
    const Id same = add_tube(p, 12, 3, 0, 0.5, 1, cylinder(3, 0, 0.5));
    const std::string out = test::traced_stdout([&] { snap_radius(p, 0.01); });
    EXPECT_EQ(cyl_of(p, f).r, 0.5);
    EXPECT_NEAR(cyl_of(p, f).origin[0], 0.0, 1e-12);
    EXPECT_EQ(p.faces[same]->surface, cylinder(3, 0, 0.5));
    EXPECT_EQ(out.rfind("snap radius 0: ", 0), 0u) << out;
    EXPECT_NE(out.find(": true\n"), std::string::npos);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
}

TEST(SnapRadiusTest, AxisMovesForTheNewRadius) {
    // Nodes on radius 0.5 around (0.0004, 0): the stored axis is a hair off.
    Polyhedron p;
    const Id f = add_tube(p, 16, 0.0004, 0, 0.5, 1, cylinder(0, 0, 0.4997));
    snap_radius(p, 0.01);
    EXPECT_EQ(cyl_of(p, f).r, 0.5);
    // With the radius held at 0.5 the centre that fits the nodes is x = 0.0004, not the stored 0.
    // Only the origin moves; the direction stays exactly kZ.
    EXPECT_NEAR(cyl_of(p, f).origin[0], 0.0004, 1e-9);
    EXPECT_EQ(cyl_of(p, f).axis, kZ);
}

TEST(SnapRadiusTest, FewerThanEightNodesNeverSnap) {
    Polyhedron p;
    // The same radii snap with 12 columns in the first test, so here the node count decides.
    const Id f = add_tube(p, 3, 0, 0, 0.5, 1, cylinder(0, 0, 0.4997));  // six nodes
    snap_radius(p, 0.01);
    EXPECT_EQ(cyl_of(p, f).r, 0.4997);
}

// Points on a sphere or torus, as one face without loops.
Id add_points_face(Polyhedron& p, const std::vector<step::Vec3>& pts, const step::Surface& s) {
    // Must be read before the insert: it is the index the first new point gets, and the triangles
    // offset their corners by it.
    const Id base = p.vertices.size();
    p.vertices.insert(p.vertices.end(), pts.begin(), pts.end());
    std::vector<Id> tris;
    // Takes the points in threes: 6 points give 2 triangles, 48 give 16. One or two points left
    // over would become vertices without a triangle.
    for (Id i = 0; i + 2 < pts.size(); i += 3) {
        tris.push_back(p.triangles.size());
        p.triangles.push_back(qel::facet::triangle_of(base + i, base + i + 1, base + i + 2));
    }
    return add_face(p, step::Face{s, {}, {}}, tris);
}

TEST(SnapRadiusTest, SphereAndTorus) {
    std::vector<step::Vec3> ball, ring;
    for (const step::Vec3& d : std::vector<step::Vec3>{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}, {0, -1, 0}, {0, 0, -1}})
        ball.push_back(step::scale(d, 1.0004));
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 6; ++j) {
            const double u = 2 * std::numbers::pi * i / 8, v = 2 * std::numbers::pi * j / 6;
            // Distance of the node from the z axis: 2.4 at v = 0, 1.6 at v = pi. The 48 nodes thus
            // lie on a tube of radius 0.4, while the stored minor radius is 0.3998.
            const double w = 2.0 + 0.4 * std::cos(v);
            ring.push_back({w * std::cos(u), w * std::sin(u), 0.4 * std::sin(v)});
        }
    Polyhedron p;
    const Id s = add_points_face(p, ball, step::Sphere{{0, 0, 0}, 1.0004});
    const Id t = add_points_face(p, ring, step::Torus{{0, 0, 0}, kZ, 2.0, 0.3998});
    // tol 0.001: the sphere's nodes are 0.0004 off radius 1, beyond 0.25 tol.
    const std::string out = test::traced_stdout([&] { snap_radius(p, 0.001); });
    EXPECT_EQ(p.faces[s]->surface, (step::Surface{step::Sphere{{0, 0, 0}, 1.0004}}));
    EXPECT_EQ(p.faces[t]->surface, (step::Surface{step::Torus{{0, 0, 0}, kZ, 2.0, 0.4}}));
    EXPECT_EQ(out.rfind("snap radius 1: ", 0), 0u) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
}

TEST(SnapRadiusTest, StepsFinerThanTheRadius) {
    // 0.012 / 0.025 = 0.48 rounds to 0 steps, which is no usable radius. The finer step 0.01 gives
    // 1.2, so 1 step, and 0.4997 / 0.1 = 4.997 gives 5.
    EXPECT_EQ(round_to_step(0.012, 0.025), 0.0);
    EXPECT_EQ(round_to_step(0.012, 0.01), 0.01);
    EXPECT_EQ(round_to_step(0.4997, 0.1), 0.5);
}

TEST(SnapRadiusTest, TinyToleranceDoesNotFail) {
    Polyhedron p;
    const Id f = add_tube(p, 12, 0, 0, 0.5, 1, cylinder(0, 0, 0.49999));
    snap_radius(p, 0.0003);  // border limit bounds would cross: B = L
    EXPECT_EQ(cyl_of(p, f).r, 0.5);
}

TEST(CommonRadiusTest, OddCylinderJoinsThePair) {
    Polyhedron p;
    add_tube(p, 12, 0, 0, 0.5, 1, cylinder(0, 0, 0.5));
    add_tube(p, 12, 3, 0, 0.5, 1, cylinder(3, 0, 0.5));
    // The nodes lie on radius 0.5 around x = 6, so the stored axis is off by 0.001 and the radius
    // by 0.0015. Both must be corrected together.
    const Id odd = add_tube(p, 12, 6, 0, 0.5, 1, cylinder(6.001, 0, 0.4985));
    common_radius(p, 0.01);
    EXPECT_EQ(cyl_of(p, 0).r, 0.5);
    EXPECT_EQ(cyl_of(p, 1).origin, (step::Vec3{3, 0, 0}));
    EXPECT_EQ(cyl_of(p, odd).r, 0.5);
    EXPECT_NEAR(cyl_of(p, odd).origin[0], 6.0, 1e-9);
}

TEST(CommonRadiusTest, NoSharedRadiusNoChange) {
    Polyhedron p;
    add_tube(p, 12, 0, 0, 0.5, 1, cylinder(0, 0, 0.5));
    // Its nodes are 0.0015 off radius 0.5, within the tolerance of 0.01, so it could join if 0.5
    // counted as shared. Along this axis only face 0 has that radius.
    add_tube(p, 12, 3, 0, 0.4985, 1, cylinder(3, 0, 0.4985));
    // Two 0.52 cylinders: shared, but not a multiple of 0.05.
    add_tube(p, 12, 6, 0, 0.52, 1, cylinder(6, 0, 0.52));
    add_tube(p, 12, 9, 0, 0.52, 1, cylinder(9, 0, 0.52));
    // Two 0.5 cylinders tilted by 2 degrees: not parallel.
    const double a = 2 * std::numbers::pi / 180;
    const step::Vec3 tilted{std::sin(a), 0, std::cos(a)};
    add_tube(p, 12, 12, 0, 0.5, 1, step::Cylinder{{12, 0, 0}, tilted, 0.5});
    add_tube(p, 12, 15, 0, 0.5, 1, step::Cylinder{{15, 0, 0}, tilted, 0.5});
    const FaceTable before = p.faces;
    common_radius(p, 0.01);
    EXPECT_EQ(p.faces[1], before[1]);
    EXPECT_EQ(p.faces[0], before[0]);
}

TEST(CommonRadiusTest, NearestCandidateFirst) {
    Polyhedron p;
    add_tube(p, 12, 0, 0, 1.5, 1, cylinder(0, 0, 1.5));
    add_tube(p, 12, 4, 0, 1.5, 1, cylinder(4, 0, 1.5));
    add_tube(p, 12, 8, 0, 1.55, 1, cylinder(8, 0, 1.55));
    add_tube(p, 12, 12, 0, 1.55, 1, cylinder(12, 0, 1.55));
    const Id q = add_tube(p, 12, 16, 0, 1.52, 1, cylinder(16, 0, 1.52));
    // Too tight for either: both tries are printed, nothing changes.
    const std::string tight = test::traced_stdout([&] { common_radius(p, 0.001); });
    EXPECT_EQ(tight, "common radius 4: r 15.2000 -> 15.0000: off 0.0000 -> 0.2000 mm, 24 nodes\n"
                     "common radius 4: r 15.2000 -> 15.5000: off 0.0000 -> 0.3000 mm, 24 nodes\n");
    EXPECT_EQ(cyl_of(p, q).r, 1.52);
    // Now both candidates, 0.02 and 0.03 away, are within the tolerance, so the order decides: 1.5
    // is nearer, is tried first and is taken.
    common_radius(p, 0.05);
    EXPECT_EQ(cyl_of(p, q).r, 1.5);
}

}  // namespace
}  // namespace qel::facet
