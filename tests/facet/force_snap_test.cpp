/*
 * Checks the snap that moves nodes on the border between a face set and one other face onto the
 * surfaces meeting there, and two measurements: the clearance around a node and the neighbours of
 * a set ordered by distance. Every test starts from a plate with three slightly tilted strips on
 * top, and some then shift a corner or swap a surface. A snap gives either the length of the move
 * or a refusal text, and a refusal must leave the solid unchanged.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "force_solids.hpp"
#include "journal_check.hpp"
#include "qel/facet/force/element_faces.hpp"
#include "qel/facet/force/snap_faces.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "solid_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_force_snap_test {

using namespace qel::facet;
using namespace qel::test;
using qel::step::HeightField;
using qel::step::Vec3;

namespace {

// Strip A rises by 0.003, B falls by 0.004 and C rises by 0.001, each over a length of 1, so
// neighbouring strips are almost parallel.
const std::array<double, 4> tilted{1, 1.003, 0.999, 1};

TEST(SnapFaces, ACornerOffItsSidesIsMovedOntoThem) {
    Polyhedron p = strip_plate(tilted);
    // Corner 4 belongs at (0, 0, 1), where strip A, the front and the left side meet. The shift is
    // about 0.0036 long, within the tolerance of 0.01.
    p.vertices[4] = {0.002, 0.003, 1};
    const ForceResult r = snap_faces(p, {sp_strip_a}, sp_front, 0.01);
    ASSERT_TRUE(forced(r)) << std::get<std::string>(r);
    EXPECT_NEAR(std::get<double>(r), std::hypot(0.002, 0.003), 1e-9);
    EXPECT_NEAR(p.vertices[4][0], 0, 1e-12);
    EXPECT_NEAR(p.vertices[4][1], 0, 1e-12);
    EXPECT_FALSE(p.journal);
}

TEST(SnapFaces, RefusalsLeaveTheSolidAsItWas) {
    const JournalCheck check;
    Polyhedron p = strip_plate(tilted);
    const Polyhedron before = clone_polyhedron(p);
    struct Case {
        FaceSet region;
        Id other;
        const char* text;
    };
    const Case cases[] = {
        {{sp_strip_a}, sp_strip_a, "no such face"},
        {{sp_strip_a}, 99, "no such face"},
        {{sp_strip_a}, sp_right, "no common border"},
        // Strips A and B meet at a shallow angle: no node of their border moves.
        {{sp_strip_a}, sp_strip_b, "no border node can move here"},
        // The corner already lies on all three sides.
        {{sp_strip_a}, sp_front, "border already straight"},
    };
    // One solid serves all the cases, which works only as long as each refusal leaves it
    // untouched.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ForceResult r = snap_faces(p, c.region, c.other, 0.01);
        ASSERT_FALSE(forced(r));
        EXPECT_EQ(std::get<std::string>(r), c.text);
        EXPECT_TRUE(same_solid(p, before));
    }
}

TEST(SnapFaces, AMeetingPointTooFarAwayRefusesTheWholeSnap) {
    Polyhedron p = strip_plate(tilted);
    // 0.2 away from the left side is twenty times the tolerance.
    p.vertices[4] = {0.2, 0.003, 1};
    const Polyhedron before = clone_polyhedron(p);
    const ForceResult r = snap_faces(p, {sp_strip_a}, sp_front, 0.01);
    EXPECT_EQ(std::get<std::string>(r), "node: move over the limit");
    EXPECT_TRUE(same_solid(p, before));
}

TEST(NodeClearance, InfinityWithoutAnEdgeToMeasure) {
    const Polyhedron p = strip_plate(tilted);
    EXPECT_EQ(node_clearance({4}, {}, p)[0], std::numeric_limits<double>::infinity());
    // Strip A measures about 1 by 1, hence a clearance near 1.
    NodeFaces around{{4, {sp_strip_a}}};
    EXPECT_NEAR(node_clearance({4}, around, p)[0], 1.0, 1e-3);
}

TEST(ElementFaces, NeighboursAcrossEdgesNearestFirst) {
    Polyhedron p = strip_plate(tilted);
    const auto list = element_faces(p, {sp_strip_a});
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].first, sp_strip_b);
    // Strip B's plane falls by 0.004 per unit of x, so extended back to x = 0 it stands at 1.007,
    // which is 0.007 above strip A's corners there. The farthest node sets the distance.
    EXPECT_NEAR(list[0].second, 0.007, 1e-4);
    // Front, back and left lie exactly 1 away: ascending face id.
    for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(list[i].second, 1.0);
    EXPECT_EQ(list[1].first, sp_front);
    EXPECT_EQ(list[2].first, sp_back);
    EXPECT_EQ(list[3].first, sp_left);
    // A surface that gives some node no distance comes last, at infinity.
    HeightField far{{50, 50, 0}, {1, 0, 0}, {0, 1, 0}, {0, 1}, {0, 1}, 4, 4, std::vector<double>(16, 0.0)};
    // The field covers one unit from (50, 50), far from all of strip A's nodes.
    face_mut(p, sp_front).surface = far;
    const auto moved = element_faces(p, {sp_strip_a});
    EXPECT_EQ(moved.back().first, sp_front);
    EXPECT_EQ(moved.back().second, std::numeric_limits<double>::infinity());
    EXPECT_TRUE(element_faces(p, {}).empty());
}

}  // namespace

}  // namespace facet_force_snap_test
