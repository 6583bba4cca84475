/*
 * Checks how snap_axes shifts the axes of rounds by tiny amounts so that they sit exactly one
 * radius from their side planes and exactly tangent to their partners. Two tests go the whole way
 * from round records through prepare_links on an extruded block; the others build links by hand
 * and call snap_axes directly, which edits the links in place. Partner pairs are given as link
 * indices, and each link's tangent map names the faces that belong to a partner. Most offsets are
 * written in units of kTol or lie close to it, since whether an axis moves depends on that size.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "chain_solids.hpp"
#include "qel/core/fault.hpp"
#include "qel/facet/chains/link_preparation.hpp"
#include "qel/facet/chains/snap_axes.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_chains_snap_axes_test {

using namespace qel::facet;
using namespace qel::test::chain_defaults;
using qel::step::Vec3;
using qel::test::arc_points;
using qel::test::round_record;

namespace {

// Takes the offset between the centres and removes its part along a's axis, leaving the
// perpendicular distance. This needs a.axis to have unit length, and reads as a distance between
// axes only when both run parallel.
double axis_distance(const Link& a, const Link& b) {
    const Vec3 d = qel::step::sub(b.centre, a.centre);
    return qel::step::norm(qel::step::sub(d, qel::step::scale(a.axis, qel::step::dot(d, a.axis))));
}

// A round along z through `centre` (a cylinder unless tapered).
Link round_link(Id id, const Vec3& centre, double r, double taper = 0) {
    // make_link picks its round by index, so the list is filled with id + 1 equal records to make
    // position id exist.
    const std::vector<Shape> rounds(id + 1, round_record({}, kZ, centre, r, kX, 0, 90, 2, 1, false, taper));
    Link link = make_link(ChainArgs{rounds, kTol, kAngleTol, {}, {}, {}, nullptr}, id);
    return link;
}

}  // namespace

// The rounded centre is pushed along y by 1.5, 2.5 and -1.5 times kTol. The first and last lie
// within two tolerances and are pulled back to y = 3; the middle one is too far off and has to
// keep the centre it was given.
TEST(ChainSnapAxes, FilletMovesOntoItsSidePlaneOnlyWithinTwoTol) {
    // Block 4 x 4 in (y, z) with its edge at y = z = 4 rounded (radius 1, centre y = z = 3).
    const auto profile = qel::test::fillet_profile();
    const auto block = qel::test::extruded_profile(profile, 10);
    const EdgeFaces ef = edge_faces(block.solid.faces);
    for (const double off : {1.5, 2.5, -1.5}) {
        SCOPED_TRACE(off);
        const std::vector<Shape> rounds{
            round_record({2, 3, 4, 5, 6, 7}, kX, {5, 3 + off * kTol, 3}, 1, kY, 0, 90, 10, 1, false)};
        const PreparedLinks prepared =
            prepare_links(block.solid, ef, ChainArgs{rounds, kTol, kAngleTol, {}, {}, {}, {}});
        ASSERT_FALSE(prepared.error) << prepared.error->message;
        const Link& fillet = prepared.links[0];
        ASSERT_EQ(fillet.sides[0].face, 1u);
        // Signed distance from the centre to the side plane along the plane's normal. With the
        // plane at y = 4 and the centre back at y = 3 it equals the radius, 1, and is compared
        // exactly because the snap must leave no remainder.
        const double gap = qel::step::dot(qel::step::sub(fillet.sides[0].point, fillet.centre), fillet.sides[0].normal);
        if (std::abs(off) < 2)
            EXPECT_EQ(gap, 1);
        else
            EXPECT_EQ(fillet.centre, rounds[0].centre);
        // z was already exact, so a move along y must not disturb it.
        EXPECT_EQ(fillet.centre[2], 3);
    }
}

TEST(ChainSnapAxes, TangentFilletsEndExactlyApartOnOneTangentPlane) {
    // A convex fillet (radius 2 about y = 0, z = 8) running into a concave one
    // (radius 3 about y = 5, z = 8) between the planes z = 10 and z = 5.
    std::vector<qel::step::Vec2> profile{{-5, 0}, {10, 0}, {10, 5}};
    // The concave arc runs from (5, 5) to (2, 8), where the convex one starts. The convex arc's
    // first point is dropped below, since it would repeat that corner and give a side of no
    // length.
    const auto concave = arc_points(5, 8, 3, 270, 180, 5);
    const auto convex = arc_points(0, 8, 2, 0, 90, 4);
    profile.insert(profile.end(), concave.begin(), concave.end());
    profile.insert(profile.end(), convex.begin() + 1, convex.end());
    profile.push_back({-5, 10});
    const auto solid = qel::test::extruded_profile(profile, 10);
    ASSERT_TRUE(bad_edges(solid.solid.faces).empty());
    // Side face i of the extrusion starts at profile point i. Three points come before the arcs,
    // so the concave facets are 3 to 7 and the convex ones 8 to 11; faces 7 and 8 meet at the
    // tangent line.
    const std::vector<Id> concave_facets{3, 4, 5, 6, 7}, convex_facets{8, 9, 10, 11};
    // Only the convex round starts off its place, by half a tolerance in both y and z. Tangency
    // has to correct y and the top plane has to correct z, without one undoing the other.
    const std::vector<Shape> rounds{
        round_record(convex_facets, kX, {5, -0.5 * kTol, 8 + 0.5 * kTol}, 2, kY, 0, 90, 10, 1, false),
        round_record(concave_facets, kX, {5, 5, 8}, 3, kY, 180, 90, 10, -1, false)};
    const PreparedLinks prepared = prepare_links(solid.solid, edge_faces(solid.solid.faces),
                                                 ChainArgs{rounds, kTol, kAngleTol, {{0, 1}}, {}, {}, {}});
    ASSERT_FALSE(prepared.error) << prepared.error->message;
    const Link& small = prepared.links[0];
    const Link& large = prepared.links[1];
    // Each map goes from a neighbouring face to the link that owns it: face 7 is the concave
    // round's, face 8 the convex one's.
    EXPECT_EQ(small.tangent, (std::map<Id, Id>{{7, 1}}));
    EXPECT_EQ(large.tangent, (std::map<Id, Id>{{8, 0}}));
    // Outside tangency puts the axes the sum of the radii apart, 2 + 3 = 5.
    EXPECT_DOUBLE_EQ(axis_distance(large, small), 5);
    EXPECT_EQ(large.centre, rounds[1].centre);  // only the smaller round moves
    EXPECT_DOUBLE_EQ(small.centre[2], 8);       // and onto its top plane z = 10
    const auto record_of = [](const Link& l, Id face) {
        for (const auto& s : l.sides)
            if (s.face == face) return s;
        // The fatal gtest macros return void and cannot be used in a lambda that returns a value,
        // so the failure is recorded and an empty record handed back.
        ADD_FAILURE() << "no record for face " << face;
        return SideRecord{};
    };
    // Both rounds must describe the shared plane with identical bits, hence the exact comparisons
    // of normal and point. It touches at y = 2, the convex radius away from y = 0, and faces +y
    // for both: away from the convex axis and towards the concave one.
    const SideRecord a = record_of(small, 7), b = record_of(large, 8);
    EXPECT_EQ(a.kind, 1);
    EXPECT_EQ(a.normal, b.normal);
    EXPECT_EQ(a.point, b.point);
    EXPECT_NEAR(a.normal[1], 1, 1e-12);
    EXPECT_NEAR(a.point[1], 2, 1e-12);
}

TEST(ChainSnapAxes, PartnerPairs) {
    {
        SCOPED_TRACE("equal radii: the second of the pair moves, outside tangency");
        // The radii add up to 2 while the axes are 2.01 apart, so the second centre closes the gap
        // of 0.01.
        std::vector<Link> links{round_link(0, {0, 0, 0}, 1), round_link(1, {2.01, 0, 0}, 1)};
        snap_axes(links, {{0, 1}}, kTol);
        EXPECT_EQ(links[0].centre, (Vec3{0, 0, 0}));
        EXPECT_DOUBLE_EQ(links[1].centre[0], 2);
    }
    {
        SCOPED_TRACE("inside tangency: the smaller round moves to the difference of the radii");
        // A distance of 3.015 is near 5 - 2 = 3 and far from 5 + 2 = 7, which makes this the
        // inside case.
        std::vector<Link> links{round_link(0, {0, 0, 0}, 5), round_link(1, {0, 3.015, 0}, 2)};
        snap_axes(links, {{0, 1}}, kTol);
        EXPECT_DOUBLE_EQ(links[1].centre[1], 3);
        EXPECT_EQ(links[0].centre, (Vec3{0, 0, 0}));
    }
    {
        SCOPED_TRACE(
            "a cone never moves, but tilts its tangent plane (inside tangency: the normal faces away from the "
            "partner)");
        // The cone is the smaller round and would otherwise be the one to move. Its partner lies
        // towards +x, so the normal starts as -x; the taper of 0.5 tilts it to (-1, 0, -0.5),
        // which has length sqrt(1.25).
        std::vector<Link> links{round_link(0, {0, 0, 0}, 1, 0.5), round_link(1, {2.01, 0, 0}, 3)};
        links[0].tangent[9] = 1;
        snap_axes(links, {{0, 1}}, kTol);
        EXPECT_EQ(links[0].centre, (Vec3{0, 0, 0}));
        ASSERT_EQ(links[0].sides.size(), 1u);
        const Vec3 n = links[0].sides[0].normal;
        EXPECT_NEAR(n[0], -1 / std::sqrt(1.25), 1e-12);
        EXPECT_NEAR(n[2], -0.5 / std::sqrt(1.25), 1e-12);
    }
    {
        SCOPED_TRACE("a partner centred on the other axis has no direction: nothing moves or is recorded");
        // The centres differ only along z, so the perpendicular offset is zero and cannot be
        // normalised into a direction. The tangent entries are there so that a record would appear
        // if this case were not skipped.
        std::vector<Link> links{round_link(0, {0, 0, 0}, 1), round_link(1, {0, 0, 3}, 1)};
        links[0].tangent[9] = 1;
        links[1].tangent[8] = 0;
        snap_axes(links, {{0, 1}}, kTol);
        EXPECT_EQ(links[1].centre, (Vec3{0, 0, 3}));
        EXPECT_TRUE(links[0].sides.empty() && links[1].sides.empty());
    }
    {
        SCOPED_TRACE("a pair beyond the links");
        std::vector<Link> links{round_link(0, {0, 0, 0}, 1)};
        EXPECT_THROW(snap_axes(links, {{0, 1}}, kTol), qel::InternalFault);
    }
}

TEST(ChainSnapAxes, SidePlanesOfPartnerFacesAndWithoutPairs) {
    // The side plane is y = 0 and the centre lies 0.015 too far from it for a radius of 1. While
    // face 4 is listed as tangent the plane is ignored; once the entry is cleared the centre drops
    // to y = 1, staying on its own side of the plane.
    std::vector<Link> links{round_link(0, {0, 1.015, 0}, 1)};
    links[0].sides.push_back({4, 1, {0, 1, 0}, {0, 0, 0}});
    links[0].tangent[4] = 3;
    snap_axes(links, {}, kTol);
    EXPECT_EQ(links[0].centre, (Vec3{0, 1.015, 0}));  // the plane is a partner's face
    links[0].tangent.clear();
    snap_axes(links, {}, kTol);
    EXPECT_DOUBLE_EQ(links[0].centre[1], 1);
    EXPECT_EQ(links[0].sides.size(), 1u);  // no pairs: no tangent plane recorded
}

}  // namespace facet_chains_snap_axes_test
