#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "force_solids.hpp"
#include "journal_check.hpp"
#include "qel/facet/freeform/force_target.hpp"
#include "qel/facet/pipeline/checkpoint.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/rewrite/face_rewrite.hpp"
#include "solid_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_force_nodes_test {

using namespace qel::facet;
using namespace qel::test;
using qel::step::Arc;
using qel::step::HeightField;
using qel::step::Plane;
using qel::step::Sphere;
using qel::step::Surface;
using qel::step::Vec3;

namespace {

const std::array<double, 4> flat{1, 1, 1, 1};
const std::array<double, 4> tilted{1, 1.003, 0.999, 1};  // three strips within 0.004 of one plane

Plane level(double z) { return Plane{{0, 0, z}, {0, 0, 1}}; }

// A flat plate whose edge between the top's corners (0,0) and (0,1) (strip A and
// the left side) bulges `sag` upwards as an arc in x = 0.
Polyhedron plate_with_arc(double sag) {
    Polyhedron p = strip_plate(flat, false);
    const double r = (0.25 + sag * sag) / (2 * sag);
    const Vec3 center{0, 0.5, 1 + sag - r};
    const Id e = edge_between(p, 4, 8).edge;
    const Id a = p.edges[e].a;  // the arc turns from a to b
    const Vec3 ref = qel::step::normalized(qel::step::sub(p.vertices[a], center));
    const Vec3 axis{a == 4 ? -1.0 : 1.0, 0, 0};
    p.edges[e].curve = Arc{center, axis, r, ref, 2 * std::asin(0.5 / r)};
    return p;
}

// The flat plate with the front's top edge split at m = (0.5, 0, 1) and a
// triangle of no area (nodes 4, m and 5 on one line) between the front and
// strip A, on the front's plane. With `hole` the front has a square hole whose
// corner `nan_corner` has no position (NaN): a position that never equals
// itself again.
Polyhedron plate_with_flat_triangle(bool hole) {
    Polyhedron p = strip_plate(flat, false);
    const Id m = p.vertices.size();
    p.vertices.push_back({0.5, 0, 1});
    std::vector<std::vector<Id>> front{{0, 1, 7, 6, 5, m, 4}};
    if (hole) {
        const Id h = p.vertices.size();
        const double nan = std::nan("");
        for (const Vec3& v : {Vec3{1, 0, 0.3}, Vec3{1, 0, 0.6}, Vec3{2, 0, 0.6}, Vec3{2, 0, nan}}) p.vertices.push_back(v);
        front.push_back({h, h + 1, h + 2, h + 3});
    }
    remove_face(p, sp_front);
    const Plane front_plane{{0, 0, 0}, {0, -1, 0}};
    add_face_from_nodes(p, front_plane, front, {});
    add_face_from_nodes(p, front_plane, {{4, m, 5}}, {});
    return p;
}

// The flat plate of strip_plate with one more node m = (0.5, 0, 1), numbered
// first, in strip A's loop on the front edge, and a face of no area (m, 4, 5)
// between strip A and the front on a cylinder of radius 1000 about an axis
// along x, tangent along that edge to the plane z - 1 = y / 300. The lifted top
// z = 1.005 meets that surface 1.5 behind the edge: m goes there first (a face
// of no area accepts every move), past the back edge of the strip.
Polyhedron plate_with_lifting_sliver() {
    Points v{{0.5, 0, 1}, {0, 0, 0}, {3, 0, 0}, {3, 1, 0}, {0, 1, 0}};
    for (int y = 0; y < 2; ++y)
        for (int i = 0; i < 4; ++i) v.push_back({double(i), double(y), 1});
    const auto top = [](Id i, Id y) { return 5 + 4 * y + i; };
    Polyhedron p(v);
    const Plane up{{0, 0, 1}, {0, 0, 1}};
    add_face_from_nodes(p, Plane{{0, 0, 0}, {0, 0, -1}}, {{1, 4, 3, 2}}, {});
    add_face_from_nodes(p, up, {{top(0, 0), 0, top(1, 0), top(1, 1), top(0, 1)}}, {});
    add_face_from_nodes(p, up, {{top(1, 0), top(2, 0), top(2, 1), top(1, 1)}}, {});
    add_face_from_nodes(p, up, {{top(2, 0), top(3, 0), top(3, 1), top(2, 1)}}, {});
    add_face_from_nodes(p, Plane{{0, 0, 0}, {0, -1, 0}}, {{1, 2, top(3, 0), top(2, 0), top(1, 0), top(0, 0)}}, {});
    add_face_from_nodes(p, Plane{{0, 1, 0}, {0, 1, 0}}, {{3, 4, top(0, 1), top(1, 1), top(2, 1), top(3, 1)}}, {});
    add_face_from_nodes(p, Plane{{0, 0, 0}, {-1, 0, 0}}, {{1, top(0, 0), top(0, 1), 4}}, {});
    add_face_from_nodes(p, Plane{{3, 0, 0}, {1, 0, 0}}, {{2, 3, top(3, 1), top(3, 0)}}, {});
    const Vec3 toward = qel::step::normalized(Vec3{0, -1, 300});
    add_face_from_nodes(p, qel::step::Cylinder{qel::step::add(Vec3{0, 0, 1}, qel::step::scale(toward, 1000)), {1, 0, 0}, 1000},
                        {{0, top(0, 0), top(1, 0)}}, {});
    p.orig = std::make_shared<const Points>(p.vertices);
    return p;
}

struct RefusalCase {
    const char* name;
    std::function<Polyhedron()> solid;
    std::function<ForceResult(Polyhedron&, EdgeFaces&)> force;
    std::string text;
};

TEST(ForceNodes, RefusalsLeaveTheSolidAndTheEdgeMapAsTheyWere) {
    const JournalCheck check;
    const RefusalCase cases[] = {
        {"facets across a plane target", [] { return strip_plate(tilted); },
         [](Polyhedron& p, EdgeFaces& m) { return force_target(p, {sp_strip_a}, ForceKind::Face, sp_front, 0.01, false, m); },
         "the element stands across the target"},
        {"node on a sphere's centre", [] { return strip_plate(flat, false); },
         [](Polyhedron& p, EdgeFaces& m) { return force_nodes(p, {sp_strip_a}, Sphere{{0, 0, 1}, 0.5}, {}, 1, 0.01, false, m); },
         "node: no meeting point"},
        {"end of a neighbour's arc", [] { return plate_with_arc(0.05); },
         [](Polyhedron& p, EdgeFaces& m) { return force_nodes(p, {sp_strip_a}, level(1.05), {}, 1, 0.01, false, m); },
         "node: pinned by an arc"},
        {"target beyond the limit", [] { return strip_plate(flat, false); },
         [](Polyhedron& p, EdgeFaces& m) { return force_nodes(p, {sp_strip_a}, level(1.05), {}, 0.01, 0.01, false, m); },
         "node: move too far"},
        {"parallel neighbour plane", [] { return strip_plate(flat, false); },
         [](Polyhedron& p, EdgeFaces& m) { return force_nodes(p, {sp_strip_a}, level(1.05), {}, 1, 0.01, false, m); },
         "node: faces do not meet there"},
        {"neighbour pulled over itself", [] { return strip_plate(tilted, false); },
         [](Polyhedron& p, EdgeFaces& m) { return force_nodes(p, {sp_strip_a}, level(1.05), {}, 100, 0.01, false, m); },
         "node: neighbour would fold"},
        // Within tol of the field, but a field asks for a quarter of it.
        {"height field above the nodes",
         [] { return strip_plate(tilted, false); },
         [](Polyhedron& p, EdgeFaces& m) {
             HeightField hf{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {-0.5, 2}, {-0.5, 2}, 4, 4, std::vector<double>(16, 0.006)};
             return force_nodes(p, {sp_strip_a}, hf, {}, 1, 0.01, false, m);
         },
         "node: node off target"},
        {"border arc bulging off the target", [] { return plate_with_arc(0.05); },
         [](Polyhedron& p, EdgeFaces& m) { return force_nodes(p, {sp_strip_a}, level(1), {}, 1, 0.01, false, m); },
         "an edge would leave the target"},
        // The triangle of no area accepts every move of 4 and 5; lifted, it has a
        // normal its record never had.
        {"neighbour plane without area", [] { return plate_with_flat_triangle(false); },
         [](Polyhedron& p, EdgeFaces& m) {
             return force_nodes(p, {sp_strip_a, sp_strip_b, sp_strip_c}, level(1.005), {}, 1, 0.01, false, m);
         },
         "a neighbour plane would turn or cross"},
        {"new face over its own border", plate_with_lifting_sliver,
         [](Polyhedron& p, EdgeFaces& m) { return force_nodes(p, {sp_strip_a}, level(1.005), {}, 2, 0.01, false, m); },
         "the new face would fold"},
        // A bow tie on the plane z = 0, its face on a sphere (where no loop is
        // counted as crossing) and the face on its other side on the plane: on
        // the plane the set would fold, though no node has to move.
        {"set that crosses itself on the target only",
         [] {
             Polyhedron p(Points{{0, 0, 0}, {2, 1, 0}, {2, 0, 0}, {0, 1, 0}});
             add_face_from_nodes(p, Sphere{{1, 0.5, -5}, std::hypot(1.0, 0.5, 5.0)}, {{0, 1, 2, 3}}, {});
             add_face_from_nodes(p, level(0), {{3, 2, 1, 0}}, {});
             return p;
         },
         [](Polyhedron& p, EdgeFaces& m) { return force_nodes(p, {0}, level(0), {}, 1, 0.01, false, m); },
         "the new face would fold"},
        {"holed neighbour with a point that never equals itself", [] { return plate_with_flat_triangle(true); },
         [](Polyhedron& p, EdgeFaces& m) {
             return force_nodes(p, {sp_strip_a, sp_strip_b, sp_strip_c}, level(1.005), {}, 1, 0.01, false, m);
         },
         "a neighbour with holes would change"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        Polyhedron p = c.solid();
        EdgeFaces map = edge_faces(p.faces);
        const Polyhedron before = clone_polyhedron(p);
        const EdgeFaces map_before = map;
        const auto count = force_count.load();
        const ForceResult r = c.force(p, map);
        ASSERT_FALSE(forced(r));
        EXPECT_EQ(std::get<std::string>(r), c.text);
        std::string what;
        EXPECT_TRUE(same_solid(p, before, &what)) << what;
        EXPECT_EQ(map, map_before);
        EXPECT_EQ(force_count.load(), count + 1);
        EXPECT_FALSE(p.journal);
    }
}

TEST(ForceNodes, ARewriteRefusalIsPassedOn) {
    const JournalCheck check;
    Polyhedron p = strip_plate(flat);
    const Polyhedron before = clone_polyhedron(p);
    EdgeFaces map = edge_faces(p.faces);
    // An empty set passes every check of the engine; the rewrite refuses it.
    const ForceResult r = force_nodes(p, {}, level(1), {}, 1, 0.01, false, map);
    ASSERT_FALSE(forced(r));
    EdgeFaces own = edge_faces(p.faces);
    const RewriteResult direct = rewrite_faces(p, {}, level(1), {}, 0.01, &own);
    ASSERT_TRUE(direct);
    EXPECT_EQ(std::get<std::string>(r), direct->message);
    EXPECT_TRUE(same_solid(p, before));
}

TEST(ForceNodes, AStripForcedOntoItsNeighboursPlaneMovesOnlyItsOwnNodes) {
    // Strip B onto strip A's plane, keeping A, whether A is named in the set or
    // only as the target: nodes 4 and 8 (only on A) stay.
    for (const FaceSet& set : {FaceSet{sp_strip_b}, FaceSet{sp_strip_a, sp_strip_b}}) {
        Polyhedron p = strip_plate(tilted);
        const Polyhedron before = clone_polyhedron(p);
        EdgeFaces map = edge_faces(p.faces);
        const Surface target = p.faces[sp_strip_a]->surface;
        const ForceResult r = force_target(p, set, ForceKind::Face, sp_strip_a, 0.01, false, map);
        ASSERT_TRUE(forced(r)) << std::get<std::string>(r);
        EXPECT_EQ(p.vertices[4], before.vertices[4]);
        EXPECT_EQ(p.vertices[8], before.vertices[8]);
        EXPECT_FALSE(p.faces[sp_strip_a]);
        EXPECT_FALSE(p.faces[sp_strip_b]);
        EXPECT_EQ(p.faces.back()->surface, target);
        EXPECT_EQ(map, edge_faces(p.faces));
    }
}

TEST(ForceNodes, OnlyOffLeavesNodesThatAreOnEverySurface) {
    for (const bool only_off : {true, false}) {
        Polyhedron p = strip_plate(flat);
        EdgeFaces map = edge_faces(p.faces);
        const ForceResult r = force_nodes(p, {sp_strip_a}, level(1.004), {}, 1, 0.01, only_off, map);
        ASSERT_TRUE(forced(r)) << std::get<std::string>(r);
        if (only_off) {
            EXPECT_EQ(std::get<double>(r), 0.0);
            EXPECT_EQ(p.vertices[4][2], 1.0);
        } else {
            // Corner 4 lies on the left and front sides: it goes to the target.
            EXPECT_NEAR(std::get<double>(r), 0.004, 1e-9);
            EXPECT_NEAR(p.vertices[4][2], 1.004, 1e-9);
        }
    }
}

TEST(ForceNodes, TraceLinesNameEveryNode) {
    Polyhedron p = strip_plate(flat, false);
    EdgeFaces map = edge_faces(p.faces);
    setenv("QF_TRACE", "", 1);
    testing::internal::CaptureStdout();
    const ForceResult r = force_nodes(p, {sp_strip_a}, level(1.05), {}, 0.01, 0.01, false, map);
    unsetenv("QF_TRACE");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(forced(r));
    for (const char* node : {"force node 4 at ", "force node 5 at ", "force node 8 at ", "force node 9 at "})
        EXPECT_NE(out.find(node), std::string::npos) << node;
    EXPECT_NE(out.find("force refused: node: move too far\n"), std::string::npos) << out;
}

TEST(FaceSetPoints, EveryLoopNodeOfEveryFaceInOrder) {
    const Polyhedron p = strip_plate(flat);
    const std::vector<Vec3> pts = face_set_points(p, {sp_strip_b, sp_strip_a});
    ASSERT_EQ(pts.size(), 8u);
    EXPECT_EQ(pts[0], p.vertices[4]);
    EXPECT_EQ(pts[4], p.vertices[5]);
}

TEST(ForceNodes, ANeighbourWithAHoleKeepsItsNodesInPlace) {
    // The front side gets a square hole: its nodes on the top refuse to move
    // ("neighbour would fold"), which is no failure while they lie within tol
    // of the target; the back side's nodes move.
    Polyhedron p = strip_plate(tilted);
    const Id h = p.vertices.size();
    for (const Vec3& v : {Vec3{1, 0, 0.3}, Vec3{1, 0, 0.6}, Vec3{2, 0, 0.6}, Vec3{2, 0, 0.3}}) p.vertices.push_back(v);
    remove_face(p, sp_front);
    add_face_from_nodes(p, Plane{{0, 0, 0}, {0, -1, 0}}, {{0, 1, 7, 6, 5, 4}, {h, h + 1, h + 2, h + 3}}, {});
    const Polyhedron before = clone_polyhedron(p);
    EdgeFaces map = edge_faces(p.faces);
    const ForceResult r = force_target(p, {sp_strip_a, sp_strip_b, sp_strip_c}, ForceKind::Plane, 0, 0.01, false, map);
    ASSERT_TRUE(forced(r)) << std::get<std::string>(r);
    for (const Id v : {4, 5, 6, 7}) EXPECT_EQ(p.vertices[v], before.vertices[v]) << v;
    EXPECT_NE(p.vertices[9], before.vertices[9]);
    EXPECT_EQ(map, edge_faces(p.faces));
}

}  // namespace

}  // namespace facet_force_nodes_test
