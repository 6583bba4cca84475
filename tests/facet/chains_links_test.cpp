/*
 * Checks how links are built from rounds and prepared before their corners are looked for. Flat
 * grids and small hand-made faces exercise the steps that change a link's set of faces: trimming
 * at pinch nodes and absorbing thin triangles. Bored plates supply closed borders for the edge
 * lists, the trace and the ends. The last tests join two links along one bore and check that a
 * polygon end on one carries over to the other. Bad geometry is expected as an error that names
 * its link, a broken call as an InternalFault.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <numbers>

#include "chain_solids.hpp"
#include "qel/core/fault.hpp"
#include "qel/facet/chains/end_edges.hpp"
#include "qel/facet/chains/link_preparation.hpp"
#include "qel/facet/polyhedron_queries.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_chains_links_test {

using namespace qel::facet;
using namespace qel::test::chain_defaults;
using qel::step::Vec3;
using qel::test::round_record;

namespace {

using Cell = std::pair<int, int>;

// Unit squares of the grid as faces 0.. in the given order, each side with one
// face across it.
Polyhedron cells_solid(const std::vector<Cell>& cells) {
    // Gives each grid point one vertex, so squares side by side share an edge and squares that
    // touch diagonally share a node.
    std::map<Cell, Id> ids;
    Points vertices;
    auto vertex = [&](int x, int y) {
        // The size before the push is the index that the new vertex gets; a known point keeps its
        // first number.
        auto [it, fresh] = ids.try_emplace({x, y}, vertices.size());
        if (fresh) vertices.push_back({double(x), double(y), 0});
        return it->second;
    };
    std::vector<std::vector<Id>> cycles;
    // The corners run counter-clockwise, so two neighbouring squares pass their common edge in
    // opposite directions.
    for (const auto& [x, y] : cells)
        cycles.push_back({vertex(x, y), vertex(x + 1, y), vertex(x + 1, y + 1), vertex(x, y + 1)});
    return qel::test::collared_faces(std::move(vertices), cycles);
}

std::vector<Cell> block(int x0, int y0, int w, int h) {
    std::vector<Cell> out;
    for (int x = x0; x < x0 + w; ++x)
        for (int y = y0; y < y0 + h; ++y) out.push_back({x, y});
    return out;
}

// A diagonal run of squares, the first one beside the block's last column.
std::vector<Cell> stair(int x0, int y0, int n) {
    // Successive squares meet in a single node, (x0 + i + 1, y0 + i + 1), and share no edge.
    std::vector<Cell> out;
    for (int i = 0; i < n; ++i) out.push_back({x0 + i, y0 + i});
    return out;
}

// A link with id 0 whose round has no facets; the faces 0 to faces - 1 are put in by hand.
Link link_of(std::size_t faces, double len = 1) {
    const std::vector<Shape> rounds{round_record({}, kZ, {0, 0, 0}, 1, kX, 0, 90, len, 1, false)};
    Link link = make_link(ChainArgs{rounds, kTol, kAngleTol, {}, {}, {}, nullptr}, 0);
    for (Id f = 0; f < faces; ++f) link.faces.insert(f);
    return link;
}

}  // namespace

TEST(ChainLinks, MadeFromTheRoundWithPartnersEndsAndTolerances) {
    const std::vector<Shape> rounds{round_record({7, 3, 5}, kZ, {1, 2, 3}, 2, kX, 10, 90, 4, 1, false),
                                    round_record({8}, kZ, {0, 0, 0}, 1, kX, 0, 90, 1, 1, false),
                                    round_record({9}, kZ, {0, 0, 0}, 1, kX, 0, 90, 1, 1, false)};
    // Link 0 stands first in one pair and second in the other, and must get both partners. The
    // angle tolerance of 60 degrees gives the round values cos = 0.5 and sin = sqrt(3) / 2 below.
    const ChainArgs args{rounds, kTol, 60, {{0, 2}, {1, 0}}, {2}, {}, nullptr};
    const Link link = make_link(args, 0);
    // The facets keep the round's order, while the faces are a set and come out sorted.
    EXPECT_EQ(link.facets, (std::vector<Id>{7, 3, 5}));
    EXPECT_EQ(link.faces, (FaceSet{3, 5, 7}));
    EXPECT_EQ(link.partners, (LinkIdSet{1, 2}));
    EXPECT_EQ(link.centre_z, 3);
    // Centre 3 with length 4 reaches 2 to each side: 1 and 5.
    EXPECT_EQ(link.ends, (PerEnd<double>{1, 5}));
    EXPECT_NEAR(link.end_cos, 0.5, 1e-15);
    EXPECT_NEAR(link.side_sin, std::sqrt(3) / 2, 1e-15);
    EXPECT_FALSE(link.unify);
    EXPECT_TRUE(make_link(args, 2).unify);
    EXPECT_EQ(make_link(args, 2).partners, (LinkIdSet{0}));
    EXPECT_THROW(make_link(args, 3), qel::InternalFault);
}

TEST(ChainLinks, BorderEdgesListTheEdgesWithOneFaceOutside) {
    auto plate = qel::test::bored_plate(16, {{0, 3}, {6, 3}}, 10);
    Link hole = link_of(0);
    hole.faces = FaceSet(plate.rows[0].begin(), plate.rows[0].end());
    const EdgeFaces ef = edge_faces(plate.solid.faces);
    const Border border = border_edges(hole, plate.solid.faces, ef);
    ASSERT_FALSE(border.error);
    // 16 facets with one edge at the top and one at the bottom; the upright edges lie between two
    // facets and drop out.
    ASSERT_EQ(border.edges.size(), 32u);
    // Facet order, then loop order: each facet's top edge before its bottom edge.
    EXPECT_EQ(border.edges[0].face, plate.rows[0][0]);
    EXPECT_EQ(border.edges[0].other, plate.top);
    EXPECT_EQ(border.edges[1].other, plate.bottom);
    EXPECT_EQ(border.edges[31].face, plate.rows[0][15]);

    remove_face(plate.solid, plate.top);
    // The facets' top edges now have a face on one side only. The edge map is built again here, as
    // the old one still knows the removed face.
    EXPECT_EQ(border_edges(hole, plate.solid.faces, edge_faces(plate.solid.faces)).error, "non-manifold boundary");
    hole.faces.insert(plate.top);
    // A removed face outside the link is an error to report; one inside the link's own faces is a
    // fault.
    EXPECT_THROW(border_edges(hole, plate.solid.faces, ef), qel::InternalFault);
}

TEST(ChainLinks, SliverAreaSumsEveryLoop) {
    Polyhedron p(Points{{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {1, 1, 0}, {1.5, 1, 0}, {1.5, 1.5, 0}});
    const qel::step::Plane flat{{0, 0, 0}, {0, 0, 1}};
    const Id square = add_face_from_nodes(p, flat, {{0, 1, 2, 3}, {4, 6, 5}}, {});  // 4 plus a hole of 0.125
    // A face without loops has area 0.
    const Id empty = add_face(p, qel::step::Face{flat, {}, std::nullopt}, {});
    // The hole's area is added to the outer loop's, not taken away: 4 + 0.125 = 4.125. The
    // comparison is strict, so an area equal to the limit is no sliver, and the empty face is none
    // at a limit of 0.
    EXPECT_FALSE(is_sliver(p, square, 4.125, 0.25));
    EXPECT_TRUE(is_sliver(p, square, 4.125000001, 0.25));
    EXPECT_TRUE(is_sliver(p, empty, 1e-9, 1e-9));
    EXPECT_FALSE(is_sliver(p, empty, 0, 1));
}

TEST(ChainLinks, AngleKeyIsTheSignedStepAboutTheFrame) {
    Link frame = link_of(0);
    frame.centre = {1, 1, 0};
    frame.u = {1, 0, 0};
    frame.v = {0, 1, 0};
    // A point on the unit circle about the frame's centre (1, 1). Its height 5 must have no effect
    // on the angle.
    auto at = [](double deg) {
        const double a = deg * std::numbers::pi / 180;
        return Vec3{1 + std::cos(a), 1 + std::sin(a), 5};
    };
    const Points points{at(350), at(10), at(170), at(-10.5), at(0)};
    // From 350 to 10 the short way is +20, not -340; the swapped call gives the opposite sign.
    EXPECT_NEAR(angle_key(frame, points, 0, 1), 20, 1e-9);
    EXPECT_NEAR(angle_key(frame, points, 1, 0), -20, 1e-9);
    // From -10.5 to 170 is 180.5, which is past half a turn and becomes -179.5.
    EXPECT_NEAR(angle_key(frame, points, 3, 2), -179.5, 1e-9);
    EXPECT_NEAR(angle_key(frame, points, 2, 3), 179.5, 1e-9);
    EXPECT_EQ(angle_key(frame, points, 4, 4), 0);
    // Exactly half a turn counts as -180, so the range includes -180 and leaves out +180.
    EXPECT_EQ(angle_step(0, 180), -180);
    EXPECT_THROW(angle_key(frame, points, 5, 0), qel::InternalFault);
}

TEST(ChainLinks, PinchTrimDropsAtMostFivePercentPerPass) {
    struct Case {
        const char* name;
        std::vector<Cell> block, stair;
        std::size_t left;
    };
    // Both patterns have 100 faces: 19 x 5 + 5 and 47 x 2 + 6. The stair's squares are the ones
    // that touch its pinch nodes, so 5 is just at the limit of 5 percent and 6 is over it.
    const std::vector<Case> cases{
        {"5 of 100 faces touch pinch nodes: trimmed", block(0, 0, 19, 5), stair(19, 4, 5), 95},
        {"6 of 100: kept", block(0, 0, 47, 2), stair(47, 1, 6), 100},
        {"no node met 3 times: kept", block(0, 0, 10, 10), {}, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cells = c.block;
        // The stair goes in last, so its squares have the highest numbers, 95 to 99 in the first
        // case.
        cells.insert(cells.end(), c.stair.begin(), c.stair.end());
        const Polyhedron p = cells_solid(cells);
        Link link = link_of(cells.size());
        ASSERT_EQ(link.faces.size(), 100u);
        const std::string out = qel::test::traced_stdout([&] { trim_pinches(link, p, edge_faces(p.faces)); });
        EXPECT_EQ(link.faces.size(), c.left);
        if (c.left == 95) {
            // The highest face left is 94, so it was the stair that went and the block is whole.
            EXPECT_EQ(*link.faces.rbegin(), 94u);
            EXPECT_EQ(out.rfind("  trim: link 0 r=10.0000 region 100 drops 5 at [(", 0), 0u) << out;
        } else {
            EXPECT_EQ(out, "");
        }
    }
}

TEST(ChainLinks, PinchTrimStopsAfterFourPasses) {
    // Each trim of this pattern opens a new pinch: five passes would take 10 faces.
    std::vector<Cell> cells{{0, 1}, {0, 3}, {0, 4}, {0, 5}, {1, 1}, {1, 2}, {1, 3}, {1, 4}, {2, 0}, {2, 1}, {2, 4},
                            {3, 1}, {3, 2}, {3, 3}, {3, 4}, {4, 0}, {4, 1}, {4, 4}, {4, 5}, {5, 2}, {5, 5}};
    // 40 squares apart from the pattern, which raise the total from 21 to 61. Five percent of 61
    // allows three faces in a pass; of 21 it would allow one.
    const auto far = block(10, 0, 10, 4);
    cells.insert(cells.end(), far.begin(), far.end());
    const Polyhedron p = cells_solid(cells);
    Link link = link_of(cells.size());
    trim_pinches(link, p, edge_faces(p.faces));
    EXPECT_EQ(link.faces.size(), 61u - 8u);
    // A new call starts its count of passes again and takes the two faces that the fifth pass
    // would have taken.
    trim_pinches(link, p, edge_faces(p.faces));
    EXPECT_EQ(link.faces.size(), 61u - 10u);
}

namespace {

// Two squares of a unify link and, between them, a thin triangle (face 2)
// along one side of each; face 3 is a thin quad in the same place, face 4 a thin
// triangle along one side only.
struct SliverSolid {
    Polyhedron p;
    SliverSolid() {
        // Node 4 is 0.01 to the right of the line from node 1 to node 2, so triangle 1-4-2 has an
        // area of 1 x 0.01 / 2 = 0.005. It shares edge 1-2 with face 0 and edge 1-4 with face 1.
        Points v{{0, 0, 0}, {2, 0, 0},   {2, 1, 0},        {0, 1, 0}, {2.01, 0.5, 0},
                 {3, 0, 0}, {3, 0.5, 0}, {2.005, 0.75, 0}, {0, 2, 0}, {-0.01, 1.5, 0}};
        p = qel::test::collared_faces(std::move(v), {{0, 1, 2, 3}, {1, 5, 6, 4}, {1, 4, 2}, {3, 2, 7, 9}, {3, 8, 9}});
    }
};

}  // namespace

TEST(ChainLinks, SliverAbsorbTakesThinTrianglesAlongTwoBorderEdges) {
    struct Case {
        const char* name;
        FaceSet faces;
        bool unify;
        FaceSet chain_faces;
        FaceSet expect;
    };
    // Each later case breaks one condition of the first: the unify flag, a triangle that no chain
    // has claimed, or a second border edge.
    const std::vector<Case> cases{
        {"thin triangle along both squares", {0, 1}, true, {0, 1}, {0, 1, 2}},
        {"not a unify link", {0, 1}, false, {0, 1}, {0, 1}},
        {"the triangle is a facet of a chain", {0, 1}, true, {0, 1, 2}, {0, 1}},
        {"along one square only", {0}, true, {0}, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new solid and link for each case, as absorb_slivers changes the link's faces.
        SliverSolid s;
        std::vector<Link> links{link_of(0)};
        links[0].faces = c.faces;
        links[0].unify = c.unify;
        absorb_slivers(links, s.p, edge_faces(s.p.faces), c.chain_faces);
        EXPECT_EQ(links[0].faces, c.expect);
    }
    {
        SCOPED_TRACE("a quad along two sides is no sliver triangle");
        SliverSolid s;
        std::vector<Link> links{link_of(0)};
        // The quad, face 3, shares edge 3-2 with face 0 and edge 3-9 with face 4. It meets the
        // two-edge condition and fails on its four corners alone.
        links[0].faces = {0, 4};
        links[0].unify = true;
        absorb_slivers(links, s.p, edge_faces(s.p.faces), {});
        EXPECT_EQ(links[0].faces, (FaceSet{0, 4}));
    }
}

TEST(ChainLinks, RemovedFaceOfAUnifyLinkIsReportedNotFaulted) {
    SliverSolid s;
    // Face 4 is removed but still listed among the first round's facets.
    remove_face(s.p, 4);
    const std::vector<Shape> rounds{round_record({0, 1, 4}, kZ, {0, 0, 0}, 1, kX, 0, 90, 1, 1, false),
                                    round_record({3}, kZ, {0, 0, 0}, 1, kX, 0, 90, 1, 1, false)};
    // Empty but not null: absorbing is switched on, and no face is barred as a chain's facet.
    const FaceSet none;
    ChainArgs args{rounds, kTol, kAngleTol, {}, {0}, {}, &none};
    const EdgeFaces ef = edge_faces(s.p.faces);
    std::vector<Link> links{make_link(args, 0), make_link(args, 1)};
    // Absorbing runs before the check for removed facets, so it must get past face 4, and it still
    // takes the sliver, face 2.
    ASSERT_NO_THROW(absorb_slivers(links, s.p, ef, FaceSet{}));
    EXPECT_EQ(links[0].faces, (FaceSet{0, 1, 2, 4}));
    EXPECT_EQ(check_taken_facets(links, s.p), (ChainError{0, "facets taken by a blend"}));
    // The whole preparation has to end in the same error as the single check.
    const PreparedLinks prepared = prepare_links(s.p, ef, args);
    EXPECT_EQ(prepared.error, (ChainError{0, "facets taken by a blend"}));

    links[0].faces.erase(4);
    EXPECT_FALSE(check_taken_facets(links, s.p));
    // An index past the end of the face list is a fault, unlike a face that was removed.
    links[1].faces.insert(s.p.faces.size());
    EXPECT_THROW(check_taken_facets(links, s.p), qel::InternalFault);
}

TEST(ChainLinks, WithoutPinchOrChainFacesTheFacesAreTheFacets) {
    SliverSolid s;
    const std::vector<Shape> rounds{round_record({0, 1}, kZ, {0, 0, 0}, 1, kX, 0, 90, 1, 1, false)};
    const EdgeFaces ef = edge_faces(s.p.faces);
    // A null pointer for the chains' facets switches absorbing off, even for a unify link.
    const PreparedLinks light = prepare_links(s.p, ef, ChainArgs{rounds, kTol, kAngleTol, {}, {0}, {0}, nullptr});
    EXPECT_EQ(light.links[0].faces, (FaceSet{0, 1}));
    // With the chains' facets given, the same unify link takes the sliver.
    const FaceSet chain_faces{0, 1};
    const PreparedLinks full = prepare_links(s.p, ef, ChainArgs{rounds, kTol, kAngleTol, {}, {0}, {0}, &chain_faces});
    EXPECT_EQ(full.links[0].faces, (FaceSet{0, 1, 2}));
}

TEST(ChainLinks, TraceWritesTheLinkAndPolyedgeLines) {
    auto plate = qel::test::bored_plate(4, {{0, 3}, {6, 3}}, 10, 0, true);
    const std::vector<Shape> rounds{round_record(plate.rows[0], kZ, {0, 0, 3}, 3, kX, 0, 360, 6, -1, true)};
    PreparedLinks prepared;
    const std::string out = qel::test::traced_stdout([&] {
        prepared = prepare_links(plate.solid, edge_faces(plate.solid.faces),
                                 ChainArgs{rounds, kTol, kAngleTol, {}, {}, {}, nullptr});
    });
    ASSERT_FALSE(prepared.error) << prepared.error->message;
    // Lengths are printed times ten: the radius 3 as 30 and the ends 0 and 6 as 0.0 and 60.0. The
    // edges of end 0 border two faces, 0 and 2, so it has no cap and is a polygon, while end 1 has
    // face 1 as its cap.
    EXPECT_EQ(out,
              "  link 0 min=7 r=30.0000 n=4 cap=[None, Some(1)] seam=[None, None] polyend=[true, false] sides=[] "
              "polysides={} endplanes={} tangent=[] ends=[0.0, 60.0]\n"
              "    polyedge end 0 e16 (30.000,0.000,0.000)-(0.000,30.000,0.000) other Some(2)\n"
              "    polyedge end 0 e3 (0.000,30.000,0.000)-(-30.000,0.000,0.000) other Some(0)\n"
              "    polyedge end 0 e4 (-30.000,0.000,0.000)-(-0.000,-30.000,0.000) other Some(0)\n"
              "    polyedge end 0 e15 (30.000,0.000,0.000)-(-0.000,-30.000,0.000) other Some(2)\n");
}

TEST(ChainLinks, LaterLinkOwnsASharedFace) {
    std::vector<Link> links{link_of(3), link_of(0)};
    // link_of gives both links the id 0, so the second one needs its own before the owners are
    // told apart.
    links[1].id = 1;
    links[1].faces = {2, 7};
    const FaceOwner owner = face_owners(links);
    // Face 0 belongs to link 0 alone. Face 2 is in both links, and the second one takes it.
    EXPECT_EQ(owner.at(0), 0u);
    EXPECT_EQ(owner.at(2), 1u);
    EXPECT_EQ(owner.at(7), 1u);
}

namespace {

// One bore of 16 facets split at z = 3 into two rows, each with its own link, so end 1 of link 0
// and end 0 of link 1 meet in a seam.
struct TwoRowBore {
    // Declared before `rounds`, whose initializer reads plate.rows; members are initialized in the
    // order of their declaration.
    qel::test::BoredPlate plate = qel::test::bored_plate(16, {{0, 3}, {3, 3}, {6, 3}}, 10);
    std::vector<Shape> rounds{round_record(plate.rows[0], kZ, {0, 0, 1.5}, 3, kX, 0, 360, 3, -1, true),
                              round_record(plate.rows[1], kZ, {0, 0, 4.5}, 3, kX, 0, 360, 3, -1, true)};
    std::vector<Link> links;
    TwoRowBore() {
        const ChainArgs args{rounds, kTol, kAngleTol, {}, {}, {}, nullptr};
        links = {make_link(args, 0), make_link(args, 1)};
        const auto error = classify_ends(links, plate.solid, edge_faces(plate.solid.faces), kAngleTol);
        EXPECT_FALSE(error);
        EXPECT_EQ(links[0].seam[1], 1u);
    }
};

}  // namespace

TEST(ChainLinks, PolygonEndFollowsAlongTheSeam) {
    TwoRowBore b;
    // Copied first, because turning the end into a polygon empties the seam's list.
    const auto seam_edges = b.links[1].seam_edges[0];
    // Link 0 gives up its side of the seam, while link 1 still names link 0 as its neighbour.
    // follow_polygon_ends has to settle this mismatch.
    make_polygon_end(b.links[0], 1);
    ChainResult error;
    const std::string out = qel::test::traced_stdout(
        [&] { error = follow_polygon_ends(b.links, b.plate.solid, edge_faces(b.plate.solid.faces)); });
    EXPECT_EQ(out, "  raw end: link 1 end 0 follows its partner\n");
    ASSERT_FALSE(error);
    EXPECT_TRUE(b.links[1].polyend[0]);
    EXPECT_FALSE(b.links[1].seam[0]);
    // The old partner stays on record as a raw entry, and the far end of link 1 keeps its cap.
    EXPECT_EQ(b.links[1].raw[0], (std::set<Id>{0}));
    EXPECT_EQ(b.links[1].poly_edges[0], seam_edges);
    EXPECT_EQ(b.links[1].cap[1], b.plate.top);
}

TEST(ChainLinks, PolygonEndsNamingEachOtherOnlyClearSeams) {
    TwoRowBore b;
    // Each end now has the other link among its raw entries, so neither has to follow: no trace
    // line appears and just the seam is cleared.
    make_polygon_end(b.links[0], 1);
    make_polygon_end(b.links[1], 0);
    b.links[1].seam[0] = 0;  // a stale seam beside the raw entry
    const std::string out = qel::test::traced_stdout(
        [&] { EXPECT_FALSE(follow_polygon_ends(b.links, b.plate.solid, edge_faces(b.plate.solid.faces))); });
    EXPECT_EQ(out, "");
    EXPECT_FALSE(b.links[1].seam[0]);
}

TEST(ChainLinks, FollowingEndWithoutAManifoldBorderNamesItsLink) {
    TwoRowBore b;
    make_polygon_end(b.links[0], 1);
    // Without the top face the upper edges of link 1 have one face only. The error names link 1,
    // whose end has to follow, and not link 0, where the polygon end was made.
    remove_face(b.plate.solid, b.plate.top);
    EXPECT_EQ(follow_polygon_ends(b.links, b.plate.solid, edge_faces(b.plate.solid.faces)),
              (ChainError{1, "non-manifold boundary"}));
}

}  // namespace facet_chains_links_test
