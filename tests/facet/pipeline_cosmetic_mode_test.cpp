// The pieces of the cosmetic-thread opening: seed labels of moved thread
// nodes, the faces on a thread's cylinder or cone, the straight-node dissolve,
// and the opening on a small threaded rod.
#include <gtest/gtest.h>

#include <cmath>

#include "qel/core/fault.hpp"
#include "qel/facet/mesh/first_polyhedron.hpp"
#include "qel/facet/pipeline/cosmetic_mode.hpp"
#include "qel/facet/pipeline/driver.hpp"
#include "qel/facet/pipeline/thread_seeds.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/rewrite/provider.hpp"
#include "qel/facet/thread/cosmetic_thread.hpp"
#include "qel/facet/thread/thread_detect.hpp"
#include "thread_solids.hpp"
#include "turned_parts.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_pipeline_cosmetic_mode_test {

namespace {

using qel::facet::CosmeticThread;
using qel::facet::Id;
using qel::facet::Points;
using qel::facet::Polyhedron;
using qel::facet::Triangle;

CosmeticThread along_z(std::vector<Id> nodes) {
    CosmeticThread t;
    t.nodes = std::move(nodes);
    t.record.axis = {0, 0, 1};
    return t;
}

TEST(MarkMovedNodes, LabelsTrianglesWhoseCornersAllMovedForOneThread) {
    const Points old{{0, 0, 0}, {1, 0, 0}, {0, 1, 0.02}, {0, 1, 0.01}, {2, 2, 2}, {3, 3, 3}};
    Points moved = old;
    for (auto& p : moved) p[0] += 0.5;
    moved[5] = old[5];  // did not move
    const std::vector<Triangle> tris{{0, 1, 2}, {0, 1, 3}, {0, 1, 4}, {0, 1, 5}};
    // Thread 1 also lists node 4: its later mark wins.
    const std::vector<CosmeticThread> threads{along_z({0, 1, 2, 3, 4, 5}), along_z({4})};
    const auto labels = qel::facet::mark_moved_nodes(threads, old, moved, tris, 1.0);
    EXPECT_EQ(labels, (qel::facet::Labels{1, 0, 0, 0}));  // 0.02 tol span seeds, 0.01 does not
    EXPECT_EQ(qel::facet::mark_moved_nodes({}, old, moved, tris, 1.0), (qel::facet::Labels{0, 0, 0, 0}));
    EXPECT_TRUE(qel::facet::mark_moved_nodes(threads, old, moved, {}, 1.0).empty());
    EXPECT_THROW(qel::facet::mark_moved_nodes(std::vector{along_z({9})}, old, moved, tris, 1.0), qel::InternalFault);
}

TEST(FacetsOnRound, GroupsConnectedFacesOnACylinderOrCone) {
    // Bottom disc, a cylinder r 1 from z 0 to 1, a cone up to r 0.5 at z 1.5, top disc.
    const auto part = qel::test::turned_part({{0, 0}, {1, 0}, {1, 1}, {0.5, 1.5}, {0, 1.5}});
    const auto cylinder_faces = part.segments(1, 2);
    const qel::step::Surface cyl = qel::step::Cylinder{{0, 0, 0}, {0, 0, 1}, 1.0};
    const qel::step::Surface cone = qel::step::Cone{{0, 0, 1}, {0, 0, 1}, 1.0, -1.0};
    const double tol = 0.01;
    const auto groups = qel::facet::facets_on_round(part.p, part.faces, cyl, tol);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0], qel::facet::FaceSet(cylinder_faces.begin(), cylinder_faces.end()));
    const auto cone_faces = part.segments(2, 3);
    const auto on_cone = qel::facet::facets_on_round(part.p, part.faces, cone, tol);
    ASSERT_EQ(on_cone.size(), 1u);
    EXPECT_EQ(on_cone[0], qel::facet::FaceSet(cone_faces.begin(), cone_faces.end()));
    // Two faces apart on the ring form two groups, whatever the order given.
    const std::vector<Id> apart{cylinder_faces[5], cylinder_faces[2], cylinder_faces[5], 99999};
    const auto two = qel::facet::facets_on_round(part.p, apart, cyl, tol);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(*two[0].begin(), cylinder_faces[2]);
    const qel::step::Surface plane = qel::step::Plane{{0, 0, 0}, {0, 0, 1}};
    EXPECT_TRUE(qel::facet::facets_on_round(part.p, part.faces, plane, tol).empty());
}

// Two faces on either side of the straight run 0 - 4 - 5 - 1.
Polyhedron two_faces_with_a_straight_run(bool joined_ends) {
    Polyhedron p(Points{{0, 0, 0}, {3, 0, 0}, {3, 2, 0}, {0, 2, 0}, {1, 0, 0}, {2, 0, 0}, {1.5, -2, 0}});
    const qel::step::Surface up = qel::step::Plane{{0, 0, 0}, {0, 0, 1}};
    qel::facet::add_face_from_nodes(p, up, {{0, 4, 5, 1, 2, 3}}, {});
    qel::facet::add_face_from_nodes(p, up, {{1, 5, 4, 0, 6}}, {});
    if (joined_ends) qel::facet::add_face_from_nodes(p, up, {{4, 1, 6}}, {});
    return p;
}

TEST(DissolveStraightNodes, JoinsStraightRunsRoundByRound) {
    Polyhedron p = two_faces_with_a_straight_run(false);
    qel::facet::dissolve_straight_nodes(p, 0.01);
    EXPECT_EQ(qel::facet::face_nodes(p, 0), (std::vector<Id>{0, 1, 2, 3}));
    EXPECT_EQ(qel::facet::face_nodes(p, 1), (std::vector<Id>{1, 0, 6}));
}

TEST(DissolveStraightNodes, KeepsNodesWhoseEndsAreJoinedOrThatHaveThreeEdges) {
    Polyhedron p = two_faces_with_a_straight_run(true);
    qel::facet::dissolve_straight_nodes(p, 0.01);
    // Node 4 has four edges; node 5 lies between 4 and 1, which an edge joins.
    EXPECT_EQ(qel::facet::face_nodes(p, 0), (std::vector<Id>{0, 4, 5, 1, 2, 3}));
    qel::facet::begin(p);
    EXPECT_THROW(qel::facet::dissolve_straight_nodes(p, 0.01), qel::InternalFault);
    qel::facet::rollback(p);
}

// The light run on the measuring copy takes no partial cone: short stretches
// of the flanks at the rod's ends fit partial cones off the axis, and taking
// them would shrink the thread's facet group and put the measured pitch a
// search step off.
TEST(CosmeticLightRun, KeepsTheThreadFacetsOneGroupAndThePitchExact) {
    constexpr double tol = 0.005;
    qel::test::ThreadOptions o;
    o.length = 5;
    o.segments = 48;
    const auto mesh = qel::test::threaded_mesh(o);
    Polyhedron model = qel::facet::build_polyhedron(mesh.vertices, mesh.triangles, tol);
    const auto before = qel::facet::thread_facets(qel::facet::build_provider(model));
    ASSERT_EQ(before.size(), 1u);
    Polyhedron copy = qel::facet::clone_polyhedron(model);
    qel::facet::run_pipeline(copy, tol, 1.0, 0x03 | qel::facet::flags::light);
    const auto after = qel::facet::thread_facets(qel::facet::build_provider(copy));
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0], before[0]);
    const std::vector<CosmeticThread> threads = qel::facet::cosmetic_thread(copy, tol);
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_NEAR(std::abs(threads[0].record.pitch), 0.125, 1e-5);
}

}  // namespace

}  // namespace facet_pipeline_cosmetic_mode_test
