/*
 * Checks the small decisions that settle what lies at each end of a link: a seam to another link,
 * a cap face, or a polygon of single edges. Most tests start from a bare link along z, set its
 * seam, cap and edge fields by hand and look at how a call moves entries between them. The tests
 * that need real faces take a bored plate and hand in the border or neighbour data themselves.
 * Where an edge, a face or a corner can be offered twice, the second offer is checked too.
 */
#include <gtest/gtest.h>

#include "chain_solids.hpp"
#include "qel/core/fault.hpp"
#include "qel/facet/chains/end_edges.hpp"
#include "qel/facet/chains/link_preparation.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_chains_end_edges_test {

using namespace qel::facet;
using namespace qel::test::chain_defaults;
using qel::step::Vec3;
using qel::test::round_record;

namespace {

// A round along z from z = 0 to z = 10.
Link bar(bool full = false) {
    // Centred at z = 5 with length 10, so the ends are 0 and 10. The ends are not classified here:
    // seams, caps and polygon edges stay empty until a test fills them.
    const std::vector<Shape> rounds{round_record({}, kZ, {0, 0, 5}, 1, kX, 0, 90, 10, 1, full)};
    return make_link(ChainArgs{rounds, kTol, 1, {}, {}, {}, nullptr}, 0);
}

// Vertices 0 and 1 at height z.
Points at_height(double z) { return {{1, 0, z}, {0, 1, z}}; }

}  // namespace

TEST(ChainEndEdges, PolygonEndTakesSeamThenCapEdges) {
    Link l = bar();
    // Edges the polygon already has must stay in front of the ones it takes over.
    l.poly_edges[1] = {1, 2};
    l.seam_edges[1] = {3, 4};
    l.cap_edges[1] = {5};
    l.seam[1] = 7;
    l.cap[1] = 9;
    make_polygon_end(l, 1);
    EXPECT_EQ(l.poly_edges[1], (std::vector<Id>{1, 2, 3, 4, 5}));
    EXPECT_TRUE(l.seam_edges[1].empty() && l.cap_edges[1].empty());
    EXPECT_FALSE(l.seam[1] || l.cap[1]);
    // The seam's partner 7 is kept as a raw entry, so the link still knows whom it met there. The
    // cap 9 leaves no such trace.
    EXPECT_EQ(l.raw[1], (std::set<Id>{7}));
    EXPECT_TRUE(l.polyend[1]);
    EXPECT_FALSE(l.polyend[0]);
    EXPECT_THROW(make_polygon_end(l, 2), qel::InternalFault);

    Link m = bar();
    m.seam[0] = 3;
    m.seam_edges[0] = {8};
    m.cap[0] = 4;
    m.cap_edges[0] = {6};
    // Unlike make_polygon_end, this takes over just the cap's edge 6, ahead of the new edge 11.
    // The seam's edge 8 must not enter the polygon while the seam stands.
    append_polygon_edge(m, 0, 11);
    EXPECT_EQ(m.poly_edges[0], (std::vector<Id>{6, 11}));
    EXPECT_EQ(m.seam[0], 3u);  // the seam stays
    EXPECT_FALSE(m.cap[0]);
    EXPECT_TRUE(m.polyend[0]);
}

TEST(ChainEndEdges, PolyendEdgeGoesToTheNearerFreeEnd) {
    // One edge offered to a link with ends at 0 and 10. An empty `end` means that the edge is
    // refused and neither end may receive it.
    struct Case {
        const char* name;
        double z;
        bool full;
        std::optional<Id> seam0, seam1;
        std::optional<std::string> error;
        std::optional<std::size_t> end;  // where the edge went
        double len = 10;
    };
    // The quarter rule in numbers: a quarter of the length 10 is 2.5, so an edge at z = 2 can push
    // out the seam of end 0, and one at z = 4 cannot.
    const std::vector<Case> cases{
        // Caps moved the ends apart by less than the round's length.
        {"half-way, both free: end 1", 5, false, {}, {}, {}, 1, 10.5},
        {"near end 0, both free", 2, false, {}, {}, {}, 0},
        {"near end 0 but end 0 has a seam: the only free end", 4, false, 3, {}, {}, 1},
        {"within a quarter of end 0 with a seam: the seam is dropped", 2, false, 3, {}, {}, 0},
        {"...and still to end 0 when end 1 has a seam too", 2, false, 3, 4, {}, 0},
        {"a full round keeps its seam", 2, true, 3, {}, {}, 1},
        {"both ends seamed", 4, false, 3, 4, "two neighbours at one end", {}},
        {"far from both ends, both free", 20, false, {}, {}, "unknown neighbour in the middle of the shape", {}},
        {"far from both ends, one free", -6, false, {}, 4, {}, 0},
        {"far from both ends, both seamed", -6, false, 3, 4, "two neighbours at one end", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Link l = bar(c.full);
        // Changes the length alone; the ends stay at 0 and 10, so in the first case they are
        // closer together than the length says.
        l.len = c.len;
        l.seam = {c.seam0, c.seam1};
        const auto error = polyend_edge(l, at_height(c.z), 42, 0, 1);
        EXPECT_EQ(error, c.error);
        // An empty optional equals no k, so a refused edge requires both lists to be empty.
        for (std::size_t k = 0; k < 2; ++k)
            EXPECT_EQ(l.poly_edges[k], c.end == k ? std::vector<Id>{42} : std::vector<Id>{}) << k;
    }
    Link dropped = bar();
    dropped.seam = {3, 4};
    ASSERT_FALSE(polyend_edge(dropped, at_height(2), 42, 0, 1));
    // The dropped partner 3 moves to the raw entries of end 0, while the seam at end 1 is
    // untouched. End 0 then counts as free even though it holds edge 42.
    EXPECT_EQ(dropped.raw[0], (std::set<Id>{3}));
    EXPECT_EQ(dropped.seam[1], 4u);
    EXPECT_EQ(free_ends(dropped), (std::vector<std::size_t>{0}));
}

TEST(ChainEndEdges, AddEndEdgesTakesBorderEdgesBetweenEndNodesOnce) {
    auto plate = qel::test::bored_plate(8, {{0, 3}, {6, 3}}, 10);
    Link hole = bar(true);
    hole.faces = FaceSet(plate.rows[0].begin(), plate.rows[0].end());
    // The border leaves out the upright edges, which have a facet of the bore on both sides.
    const Border border = border_edges(hole, plate.solid.faces, edge_faces(plate.solid.faces));
    // A polygon end 0 made of two bottom ring edges (nodes 0, 1, 2) and two
    // upright edges (bottom and top nodes 5 and 6): the border edges 5-6 at the
    // top and at the bottom join it, whatever faces they border.
    const auto& ring = plate.rings[0];
    auto edge = [&](Id a, Id b) { return plate.solid.edge_map.at(pair_key(ring[a], ring[b])); };
    hole.polyend[0] = true;
    hole.poly_edges[0] = {edge(0, 1), edge(1, 2), plate.solid.edge_map.at(pair_key(ring[5], plate.rings[1][5])),
                          plate.solid.edge_map.at(pair_key(ring[6], plate.rings[1][6]))};
    // The polygon's nodes are 0, 1, 2, 5 and 6 at the bottom and 5 and 6 at the top. Four border
    // edges have both nodes among them; 0-1 and 1-2 are in the list already, so two are added.
    add_end_edges(hole, plate.solid, border.edges, 0);
    const Id top56 = plate.solid.edge_map.at(pair_key(plate.rings[1][5], plate.rings[1][6]));
    ASSERT_EQ(hole.poly_edges[0].size(), 6u);
    EXPECT_EQ(hole.poly_edges[0][4], top56);
    EXPECT_EQ(hole.poly_edges[0][5], edge(5, 6));
    // A repeated call finds the same edges and must add nothing.
    add_end_edges(hole, plate.solid, border.edges, 0);
    EXPECT_EQ(hole.poly_edges[0].size(), 6u);
}

TEST(ChainEndEdges, SeamErrorBlamesTheLinkWithFewerFaces) {
    std::vector<Link> links{bar(), bar(), bar()};
    links[0].faces = {1, 2};
    links[1].faces = {3};
    links[2].faces = {4, 5};
    // Link 1 has one face against two, and the swapped call below blames it as well: the order of
    // the arguments does not matter when the counts differ.
    EXPECT_EQ(seam_error(links, 0, 1, "seam mismatch"), (ChainError{1, "seam mismatch"}));
    EXPECT_EQ(seam_error(links, 1, 0, "seam radii differ"), (ChainError{1, "seam radii differ"}));
    EXPECT_EQ(seam_error(links, 2, 0, "seam mismatch"), (ChainError{2, "seam mismatch"}));  // a tie
}

TEST(ChainEndEdges, RawFaceTest) {
    // Face 0 a plane, face 1 a cylinder, face 2 removed.
    auto plate = qel::test::bored_plate(8, {{0, 3}, {6, 3}}, 10);
    Polyhedron& p = plate.solid;
    // The table relies on this set-up: face 2 becomes curved, face 3 is removed and face 0 stays a
    // plane.
    face_mut(p, 2).surface = qel::step::Cylinder{};
    remove_face(p, 3);
    struct Case {
        const char* name;
        Id g;
        double zlo, zhi, span;
        bool full;
        bool expect;
    };
    // Worked limits for a round of length 10 and sweep 90: a plane must be longer than 5, so 7.1 -
    // 2 = 5.1 passes and 7 - 2 = 5 does not. With kTol at 0.01, 4 tol is 0.04. For a curved face a
    // gap of 0.02 at the ends passes, one of 0.03 does not, and half the sweep is 45.
    const std::vector<Case> cases{
        {"plane longer than half the round", 0, 2, 7.1, 80, false, true},
        {"plane of half the round", 0, 2, 7, 80, false, false},
        {"narrow strip longer than 4 tol", 0, 4, 4.041, 2, false, true},
        {"narrow strip shorter than 4 tol", 0, 4, 4.039, 2, false, false},
        {"wide strip longer than 4 tol", 0, 4, 4.041, 2.1, false, false},
        {"curved face from end to end", 2, 0.02, 9.98, 45, false, true},
        {"curved face short of one end", 2, 0.03, 9.98, 45, false, false},
        {"curved face narrower than half the sweep", 2, 0.03, 9.98, 44, false, true},
        {"curved face along a full round", 2, 0.03, 9.98, 45, true, true},
        {"removed face", 3, 0.03, 9.98, 45, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Link l = bar(c.full);
        NeighbourMaps maps;
        maps.extent[c.g] = {c.zlo, c.zhi};
        // The angular range is centred on 0, so its width is c.span degrees.
        maps.span[c.g] = {10, -c.span / 2, c.span / 2};
        maps.zmin = 0;
        maps.zmax = 10;
        EXPECT_EQ(raw_face_test(l, p, maps, c.g, 1), c.expect);
    }
    // A face without an entry in the maps is a fault of the caller, not a plain "no".
    NeighbourMaps empty;
    EXPECT_THROW(raw_face_test(bar(), p, empty, 0, 1), qel::InternalFault);
}

TEST(ChainEndEdges, SidePlaneCandidates) {
    auto plate = qel::test::bored_plate(8, {{0, 3}, {6, 3}}, 10);
    const Polyhedron& p = plate.solid;
    // Faces 2..5 are the plate's sides (planes along z), 0 and 1 its bottom and top.
    Link l = bar();
    l.polysides = {0};
    l.endplanes = {3};
    l.sides.push_back({4, 1, {}, {}});
    // Edges 10 to 16 border faces 0 to 6 in turn, so the edge number tells which face was
    // accepted.
    const std::vector<BorderEdge> border{{10, 99, 0}, {11, 99, 1}, {12, 99, 2}, {13, 99, 3},
                                         {14, 99, 4}, {15, 99, 5}, {16, 99, 6}};
    const FaceOwner owner{{5, 1}, {6, 0}};
    // Face 0 gets in through polysides although it is not along z. Face 1 has neither ground, 3 is
    // an end plane, 4 is a side already, and 5 and 6 have owners.
    EXPECT_EQ(side_plane_candidate(border, owner, l, p), (std::vector<std::pair<Id, Id>>{{10, 0}, {12, 2}}));
}

TEST(ChainEndEdges, EndVertexMakesEachNewCornerOnce) {
    Points vertices{{0, 0, 0}, {1, 0, 0}};
    EndVertexMemo memo;
    EXPECT_EQ(end_vertex(memo, vertices, {0, 0}, ExistingVertex{1}), 1u);
    // The key {0, 0} was used just before, yet the move still takes effect: vertex 1 changes place
    // and keeps its number.
    EXPECT_EQ(end_vertex(memo, vertices, {0, 0}, MovedVertex{1, {5, 5, 5}}), 1u);
    EXPECT_EQ(vertices[1], (Vec3{5, 5, 5}));
    EXPECT_EQ(end_vertex(memo, vertices, {3, 1}, NewVertex{{7, 0, 0}}), 2u);
    // The key {3, 1} has its vertex already, so number 2 comes back and the new position (8, 0, 0)
    // is ignored. A second vertex here would split a corner that should be shared.
    EXPECT_EQ(end_vertex(memo, vertices, {3, 1}, NewVertex{{8, 0, 0}}), 2u);
    EXPECT_EQ(end_vertex(memo, vertices, {3, 0}, NewVertex{{9, 0, 0}}), 3u);
    EXPECT_EQ(vertices.size(), 4u);
    EXPECT_EQ(vertices[2], (Vec3{7, 0, 0}));
    // The list has four vertices, so there is no vertex 9 to move.
    EXPECT_THROW(end_vertex(memo, vertices, {0, 0}, MovedVertex{9, {}}), qel::InternalFault);
}

}  // namespace facet_chains_end_edges_test
