/*
 * Checks how the two corner nodes at one end of a rounded edge are chosen and where they are then
 * placed. FilletBlock supplies a block with a faceted round and a link whose ends are already
 * classified; the tests change that link's angles, sides or polygon edges and ask again. The
 * helpers for angles, ring nodes and keys come first, then sector_corners, which yields a pair of
 * nodes or a message, then snap_corner and fold_corners, which adjust one corner.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>

#include "chain_solids.hpp"
#include "qel/core/fault.hpp"
#include "qel/facet/chains/corners.hpp"
#include "qel/facet/chains/link_preparation.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_chains_corners_test {

using namespace qel::facet;
using namespace qel::test::chain_defaults;
using qel::step::Vec3;
using qel::test::round_record;

namespace {

// Radians per degree: the link's angles are in degrees, while std::cos and std::sin take radians.
constexpr double kDeg = std::numbers::pi / 180;

// A block along x (length 10) whose edge is rounded with radius 1 in 6
// facets (faces 2..7, angles 0 to 90 about the axis y = z = w - 1); the front
// plane (face 1) below the round is `front` high, the top plane is face 8.
// Vertex i (x = 0) and 10 + i (x = 10) are profile point i: the round's nodes
// are 2..8 and 12..18.
struct FilletBlock {
    // The front plane's height plus the radius 1: a front of 3 gives w = 4 and puts the round's
    // axis at y = z = 3.
    double w;
    qel::test::Extruded block;
    Link link;
    explicit FilletBlock(double front = 3) : w(front + 1), block(make(front)) {
        // The centre sits at x = 5, half of the length 10, so the round runs from x = 0 to x = 10.
        const std::vector<Shape> rounds{
            round_record({2, 3, 4, 5, 6, 7}, kX, {5, front, front}, 1, kY, 0, 90, 10, 1, false)};
        std::vector<Link> links{make_link(ChainArgs{rounds, kTol, kAngleTol, {}, {}, {}, nullptr}, 0)};
        const auto error = classify_ends(links, block.solid, edge_faces(block.solid.faces), kAngleTol);
        // EXPECT, because a fatal gtest assertion returns from its function and cannot stand in a
        // constructor. The message is read only when there is an error.
        EXPECT_FALSE(error) << error->message;
        link = links[0];
    }
    static qel::test::Extruded make(double front) {
        return qel::test::extruded_profile(qel::test::fillet_profile(front), 10);
    }
    // The circle that carries the nodes of end 0: node 2 is its point at 0 degrees, node 8 the one
    // at 90.
    RingCircle ring0() const { return {{0, w - 1, w - 1}, 1}; }
    const Polyhedron& model() const { return block.solid; }
    Id edge(Id a, Id b) const { return block.solid.edge_map.at(pair_key(a, b)); }
};

using Pair = std::variant<CornerPair, std::string>;

}  // namespace

TEST(ChainCorners, RingGeometry) {
    FilletBlock f;
    // Seen from the centre y = z = 3, these lie along +y, -y, -z and +z. The third one comes out
    // as 270 and not -90.
    Points pts{{0, 4, 3}, {0, 2, 3}, {0, 3, 2}, {0, 3, 4}};
    EXPECT_EQ(node_angle(f.link, pts, 0), 0);
    EXPECT_EQ(node_angle(f.link, pts, 1), 180);
    EXPECT_EQ(node_angle(f.link, pts, 2), 270);
    EXPECT_EQ(node_angle(f.link, pts, 3), 90);
    EXPECT_THROW(node_angle(f.link, pts, 4), qel::InternalFault);
    // Radius 2 at 90 degrees from (3, 3) gives y = 3 and z = 5. The cosine of 90 degrees is not
    // quite zero in doubles, hence the tolerance on y.
    const Vec3 p = ring_point({0, 3, 3}, f.link.u, f.link.v, 2, 90);
    EXPECT_NEAR(p[1], 3, 1e-15);
    EXPECT_EQ(p[2], 5);
    EXPECT_EQ(end_nodes(f.link, f.model(), 0), (FaceSet{2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(end_nodes(f.link, f.model(), 1), (FaceSet{12, 13, 14, 15, 16, 17, 18}));
    EXPECT_THROW(end_nodes(f.link, f.model(), 2), qel::InternalFault);
    EXPECT_TRUE(corner_on_side(f.link, f.model(), f.ring0(), 2));
    // Node 2 is 1 away from the centre, so a circle of radius 1.02 passes 0.02 beside it, too far
    // for the corner to count.
    EXPECT_FALSE(corner_on_side(f.link, f.model(), {{0, 3, 3}, 1.02}, 2));
    EXPECT_FALSE(corner_on_side(f.link, f.model(), f.ring0(), 5));  // on no side plane
}

TEST(ChainCorners, SectorCornersOfAFilletEnd) {
    FilletBlock f;
    EXPECT_EQ(sector_corners(f.link, f.model(), 0), Pair(CornerPair{2, 8}));
    EXPECT_EQ(sector_corners(f.link, f.model(), 1), Pair(CornerPair{12, 18}));
    // Angles are measured unreduced: 350 + 100 = 450 finds the node at 90.
    Link turned = f.link;
    // Node 2 is now 10 degrees away from the start and is still the node picked for it.
    turned.start = 350;
    turned.sweep = 100;
    EXPECT_EQ(sector_corners(turned, f.model(), 0), Pair(CornerPair{2, 8}));
    EXPECT_EQ(corner_key(f.link, f.model(), 0, 4, 380), corner_key(f.link, f.model(), 0, 4, 20));
    // The first part of the key is the angle difference squared: 30 - 20 = 10 gives 100.
    EXPECT_EQ(corner_key(f.link, f.model(), 0, 4, 380).first, 100);  // node 4 lies at 30 degrees
    // The second part is the distance from the end's plane: node 14 has the right angle but lies
    // at x = 10, while end 0 is at x = 0.
    EXPECT_EQ(corner_key(f.link, f.model(), 0, 14, 30), (std::pair<double, double>{0, 10}));
}

TEST(ChainCorners, OneCandidateIsMissingNotADegeneratePair) {
    FilletBlock f;
    // Takes away the top plane, which leaves one candidate. A message must come back, not a pair
    // that names the same node twice.
    f.link.sides.pop_back();
    Pair result;
    const std::string out = qel::test::traced_stdout([&] { result = sector_corners(f.link, f.model(), 0); });
    EXPECT_EQ(result, Pair(std::string("sector corners missing")));
    // This line prints lengths times ten: the radius 1 as 10.0000 and the length 10 as 100.0000.
    EXPECT_EQ(out,
              "  corners missing: link 0 end 0 r=10.0000 len=100.0000 sweep=90.0 full=false n=6 ring=7 cands=1 "
              "sides=1 polysides=0 endplanes=0 polyend=[false, false] cap=[Some(10), Some(11)] seam=[None, None]\n");
}

TEST(ChainCorners, EqualAngleKeysPreferTheNodeNearerTheEndPlane) {
    FilletBlock f;
    // A polygon end 1 that also holds the long edges of the two side planes.
    f.link.polyend[1] = true;
    for (Id i = 12; i < 18; ++i) f.link.poly_edges[1].push_back(f.edge(i, i + 1));
    // The long edges bring in nodes 2 and 8, which have the same angles as 12 and 18. Only the
    // distance from end 1, 10 against 0, can separate them.
    f.link.poly_edges[1].push_back(f.edge(2, 12));
    f.link.poly_edges[1].push_back(f.edge(8, 18));
    EXPECT_EQ(sector_corners(f.link, f.model(), 1), Pair(CornerPair{12, 18}));
}

TEST(ChainCorners, CornerOffTheEndPlaneSnapsAlongAPolygonEdge) {
    FilletBlock f;
    Polyhedron& p = f.block.solid;
    // Node 12 (at the far end) turned 0.2 degrees below node 2.
    p.vertices[12] = {10, 3 + std::cos(-0.2 * kDeg), 3 + std::sin(-0.2 * kDeg)};
    // The start matches the moved node 12 exactly, and 359.8 + 90.2 = 450 still ends at node 8, a
    // full turn on from 90.
    f.link.start = 359.8;
    f.link.sweep = 90.2;
    f.link.polyend[0] = true;
    for (Id i = 2; i < 8; ++i) f.link.poly_edges[0].push_back(f.edge(i, i + 1));
    f.link.poly_edges[0].push_back(f.edge(2, 12));
    const std::vector<Id> candidates{2, 8, 12};
    // Node 12 fits the angle but is 10 away from end 0. Node 2 is on that plane, 0.2 degrees off,
    // and the edge 2-12 leads to it.
    EXPECT_EQ(snap_corner(f.link, p, 0, 12, 359.8, 8, candidates), 2u);
    EXPECT_EQ(snap_corner(f.link, p, 0, 12, 359.8, 2, candidates), 12u);  // 2 is the other corner
    EXPECT_EQ(snap_corner(f.link, p, 0, 8, 90, 12, candidates), 8u);      // on the plane already
    EXPECT_EQ(sector_corners(f.link, p, 0), Pair(CornerPair{2, 8}));
    // Removes the edge 2-12, which was pushed last.
    f.link.poly_edges[0].pop_back();
    EXPECT_EQ(snap_corner(f.link, p, 0, 12, 359.8, 8, candidates), 12u);  // no polygon edge joins them
}

TEST(ChainCorners, CornerFarFromItsAngleNeedsSideMaterial) {
    FilletBlock f;
    // The sector now runs from 20 to 20 + 70 = 90 degrees. Node 8 still fits its end, but the
    // nearest candidate for the start, node 2, is 20 degrees away.
    f.link.start = 20;
    f.link.sweep = 70;
    Pair result;
    const std::string out = qel::test::traced_stdout([&] { result = sector_corners(f.link, f.model(), 0); });
    EXPECT_EQ(result, Pair(std::string("sector corners ambiguous")));
    EXPECT_EQ(out,
              "    side 1 plane plane [0.0, 1.0, 0.0] nodes-on-ring 1\n"
              "    side 8 plane plane [0.0, 0.0, 1.0] nodes-on-ring 1\n"
              "    ring angles [0.0, 15.0, 30.0, 45.0, 60.0, 75.0, 90.0]\n"
              "  corners ambiguous: link 0 end 0 r=1.0000 sweep=70.0 start=20.0 end=90.0 c_s=2@0.0 c_e=8@90.0 "
              "cands=2\n");
    // The same node on an end-plane face keeps its place.
    f.link.endplanes.insert(1);
    EXPECT_EQ(sector_corners(f.link, f.model(), 0), Pair(CornerPair{2, 8}));
}

namespace {

// A side plane through a point `offset` off corner node 2, its normal tilted
// `tilt` radians from +y towards +z.
SideRecord tilted_front(double tilt, double offset, double w) {
    // A unit vector, so `offset` is a true distance from the plane.
    const Vec3 n{0, std::cos(tilt), std::sin(tilt)};
    const Vec3 node{0, w, w - 1};
    // Stepping back from the node against the normal leaves the node `offset` outside the plane.
    return {1, 1, n, qel::step::sub(node, qel::step::scale(n, offset))};
}

}  // namespace

TEST(ChainCorners, FoldCornersPlaceTheCornerOnTheSidePlane) {
    const double tilt = 0.01;
    enum class Place { stays, cut, refused };
    struct Case {
        const char* name;
        double front, offset;
        Place place;
    };
    // With kTol at 0.01 the first two planes cut the ring near 354.8 degrees, about 0.09 below
    // node 2. That is beyond a front 0.05 high but within one 0.2 high, so the same cut is refused
    // as a place in one case and used in the other.
    const std::vector<Case> cases{
        {"cut just past the next node: keeps the node's angle", 0.05, 0.5 * kTol, Place::stays},
        {"cut before the next node", 0.2, 0.5 * kTol, Place::cut},
        // Moving the corner to the cut would turn the side face's border back
        // over its next node; keeping its angle would leave it off the plane.
        {"past the next node, but the node's ring point is off the plane", 0.05, 1.5 * kTol, Place::refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FilletBlock f(c.front);
        f.link.sides[0] = tilted_front(tilt, c.offset, f.w);
        // A ring point at angle a lies on the plane when cos(a - tilt) = cos(tilt) - offset. Of
        // the two solutions this is the one nearer to node 2, with 360 added because it is
        // slightly negative.
        const double cut = 360 + (tilt - std::acos(std::cos(tilt) - c.offset)) / kDeg;
        std::variant<Corner, std::string> result;
        const std::string out =
            qel::test::traced_stdout([&] { result = fold_corners(f.link, f.model(), f.ring0(), 2); });
        if (c.place == Place::refused) {
            EXPECT_EQ(result, (std::variant<Corner, std::string>(std::string("corner folds its side face"))));
            continue;
        }
        // Must hold before std::get below, which throws on the other alternative.
        ASSERT_TRUE(std::holds_alternative<Corner>(result));
        const Corner corner = std::get<Corner>(result);
        EXPECT_EQ(corner.kind, 2);
        EXPECT_EQ(corner.node, 2u);
        if (c.place == Place::stays) {
            EXPECT_EQ(corner.angle, 0);
            EXPECT_EQ(corner.point, (Vec3{0, f.w, f.w - 1}));
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test and the cut's decimals stay open.
            EXPECT_EQ(out.rfind("  fold: link 0 corner 2 stays at 0.00\u00b0 (plane cut 354.", 0), 0u) << out;
        } else {
            EXPECT_NEAR(corner.angle, cut, 1e-9);
            EXPECT_NEAR((*corner.point)[2], f.w - 1 + std::sin(cut * kDeg), 1e-12);
            EXPECT_EQ(out, "");
        }
    }
}

TEST(ChainCorners, FoldCornersEdgeCasesAndRefusals) {
    FilletBlock f;
    const RingCircle ring = f.ring0();
    // Swaps the front plane for the given one in a copy of the link and places node 2 again; the
    // block and the ring stay as they are.
    auto with_plane = [&](const Vec3& n, const Vec3& point) {
        Link l = f.link;
        l.sides[0] = {1, 1, n, point};
        return fold_corners(l, f.model(), ring, 2);
    };
    using Result = std::variant<Corner, std::string>;
    {
        SCOPED_TRACE("plane through the axis: K = 90, the tie goes to J + 90");
        // The plane y = 3 meets the ring at 90 and 270 degrees, equally far from node 2 at 0.
        const Result r = with_plane({0, 1, 0}, ring.c);
        ASSERT_TRUE(std::holds_alternative<Corner>(r));
        EXPECT_NEAR(std::get<Corner>(r).angle, 90, 1e-12);
    }
    {
        SCOPED_TRACE("the ring just misses the plane, within tol: the tangent point");
        // The ring reaches y = 4, so a plane at 4.005 is missed by half of kTol and one at 4.02,
        // below, by twice kTol.
        const Result r = with_plane({0, 1, 0}, {0, 4.005, 0});
        ASSERT_TRUE(std::holds_alternative<Corner>(r));
        EXPECT_EQ(std::get<Corner>(r).angle, 0);
    }
    EXPECT_EQ(with_plane({0, 1, 0}, {0, 4.02, 0}), Result(std::string("circle misses the side plane")));
    // The normal runs along the round's axis, so no single angle on the ring can be singled out.
    EXPECT_EQ(with_plane({1, 0, 0}, {0, 4, 0}), Result(std::string("side plane parallel to the cap")));
    Link bare = f.link;
    bare.sides.clear();
    EXPECT_EQ(fold_corners(bare, f.model(), ring, 2), Result(std::string("corner without side plane")));
    // Face 1 holds node 2. As an end plane it lets the corner stand without a side plane, and the
    // corner then carries no point.
    bare.endplanes.insert(1);
    EXPECT_EQ(fold_corners(bare, f.model(), ring, 2), Result(Corner{0, 1, 2, std::nullopt}));
}

}  // namespace facet_chains_corners_test
