/*
 * Checks the edits that cut edges and faces of a Polyhedron in two. Each test builds a small
 * solid, makes a cut, and then compares vertex paths, edge directions, triangle lists and the pair
 * map with values worked out by hand. Successful cuts append new edges and faces and leave old ids
 * valid: a cut edge stays as an unused record and a cut face as an empty slot. Refused cuts are
 * compared with a clone taken beforehand, since a refusal must leave the solid unchanged.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "qel/core/fault.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/polyhedron_split.hpp"
#include "solid_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_polyhedron_split_test {

using namespace qel::facet;
using qel::step::Arc;
using qel::step::Circle;
using qel::step::Edge;
using qel::step::EdgeUse;
using qel::step::Face;
using qel::step::Loop;
using qel::step::Plane;

namespace {

constexpr double kPi = std::numbers::pi;

// The vertex path of a loop: start of each use, checking that each use starts
// where the one before it ended.
std::vector<Id> loop_path(const Polyhedron& p, const Loop& loop) {
    std::vector<Id> path;
    for (std::size_t i = 0; i < loop.size(); ++i) {
        const Edge& e = p.edges.at(loop[i].edge);
        // The modulo pairs the last use with the first, so the closing step is checked too. A loop
        // of one use is compared with itself and passes only if its edge starts and ends at the
        // same vertex.
        const Edge& next = p.edges.at(loop[(i + 1) % loop.size()].edge);
        EXPECT_EQ(qel::step::use_end(e, loop[i]), qel::step::use_start(next, loop[(i + 1) % loop.size()]))
            << "loop broken after use " << i;
        path.push_back(qel::step::use_start(e, loop[i]));
    }
    return path;
}

// A square face 0 with loop nodes 0 1 2 3 and triangles 5 6 7.
Polyhedron square() {
    Polyhedron p(Points{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    // The triangle ids are mere labels here: no triangle table is filled, and the tests just
    // follow which part receives which id.
    add_face_from_nodes(p, Plane{{0, 0, 0}, {0, 0, 1}}, {{0, 1, 2, 3}}, {5, 6, 7});
    // Set to a definite value so that a split can be seen to hand it on to its parts.
    p.faces[0]->sense = true;
    return p;
}

}  // namespace

TEST(EdgeSplitting, SplitEdgeGivesBothFacesTheSameTwoEdges) {
    Polyhedron p(Points(10));
    // The two faces walk side 3-7 in opposite directions, so vertex 9 has to appear between 3 and
    // 7 in one loop and between 7 and 3 in the other.
    add_face_from_nodes(p, Plane{}, {{3, 7, 1}}, {});
    add_face_from_nodes(p, Plane{}, {{7, 3, 2}}, {});
    const Id e = p.edge_map.at(pair_key(3, 7));
    split_edge(p, e, 9);
    EXPECT_EQ(loop_path(p, p.faces[0]->loops[0]), (std::vector<Id>{3, 9, 7, 1}));
    EXPECT_EQ(loop_path(p, p.faces[1]->loops[0]), (std::vector<Id>{7, 9, 3, 2}));
    EXPECT_FALSE(p.edge_map.contains(pair_key(3, 7)));
    EXPECT_TRUE(p.edge_map.contains(pair_key(3, 9)) && p.edge_map.contains(pair_key(7, 9)));
    const EdgeFaces map = edge_faces(p.faces);
    EXPECT_EQ(map.at(p.edge_map.at(pair_key(3, 9))).size(), 2u);
    EXPECT_FALSE(map.contains(e));
    EXPECT_EQ(p.edges[e], (Edge{3, 7, qel::step::Line{}}));  // an orphan, unchanged
}

TEST(EdgeSplitting, SplitEdgeOfAnUnusedEdgeOnlyDropsItsKey) {
    Polyhedron p(Points(10));
    // No face uses this edge, so there is nothing to replace: the split makes no new edges and the
    // table keeps its single record.
    const EdgeUse u = edge_between(p, 1, 2);
    split_edge(p, u.edge, 5);
    EXPECT_TRUE(p.edge_map.empty());
    EXPECT_EQ(p.edges.size(), 1u);
    // A straight edge made outside the map leaves the key of the edge the map names.
    const EdgeUse listed = edge_between(p, 1, 2);
    p.edges.push_back({1, 2, qel::step::Line{}});
    // The edge just pushed has the same ends as the listed one but is not the one the map names.
    // Dropping the key by its ends alone would lose the listed edge.
    split_edge(p, p.edges.size() - 1, 5);
    EXPECT_EQ(p.edge_map.at(pair_key(1, 2)), listed.edge);
    // Edge id 4 is past the edge table, and vertex 10 is past the ten points; both are faults, not
    // refusals.
    EXPECT_THROW(split_edge(p, 4, 5), qel::InternalFault);
    EXPECT_THROW(split_edge(p, 0, 10), qel::InternalFault);
}

// A face that uses the edge twice (a seam, once each way) gets every use
// replaced, each in its own direction, and its loop stays closed.
TEST(EdgeSplitting, SplitEdgeReplacesEveryUseOfASeam) {
    Polyhedron p(Points(6));
    // Loop 0 -> 1 -> 2 -> 1 -> 0 -> 3 -> back to 0 through the seam 0-1 twice.
    const Id f = add_face_from_nodes(p, Plane{}, {{0, 1, 2, 1, 0, 3}}, {});
    const Id seam = p.edge_map.at(pair_key(0, 1));
    split_edge(p, seam, 5);
    EXPECT_EQ(loop_path(p, p.faces[f]->loops[0]), (std::vector<Id>{0, 5, 1, 2, 1, 5, 0, 3}));
    const EdgeFaces map = edge_faces(p.faces);
    EXPECT_FALSE(map.contains(seam));
    // The seam is walked 0, 5, 1 and later 1, 5, 0. Edge 0-5 is used forwards first, while edge
    // 1-5 is stored from 1 to 5 and so is used backwards first.
    EXPECT_EQ(map.at(p.edge_map.at(pair_key(0, 5))), (FaceUses{{f, true}, {f, false}}));
    EXPECT_EQ(map.at(p.edge_map.at(pair_key(1, 5))), (FaceUses{{f, false}, {f, true}}));
    EXPECT_TRUE(bad_edges(p.faces).empty());  // every side is walked once each way
}

TEST(EdgeSplitting, SplitArcEdgeReplacesEveryUseInALoop) {
    Polyhedron p(Points{{1, 0, 0}, {0, 1, 0}, {std::sqrt(0.5), std::sqrt(0.5), 0}});
    p.edges.push_back({0, 1, Arc{{0, 0, 0}, {0, 0, 1}, 1, {1, 0, 0}, kPi / 2}});
    // The loop runs along the arc and straight back, so one edge has two uses in the same loop.
    // Its pieces are edge 1 (0 to 2) and edge 2 (2 to 1), and the backward use must become 2 then
    // 1, both reversed.
    add_face(p, Face{Plane{}, {{{0, true}, {0, false}}}, std::nullopt}, {});
    ASSERT_TRUE(split_arc_edge(p, 0, 2));
    EXPECT_EQ(p.faces[0]->loops[0], (Loop{{1, true}, {2, true}, {2, false}, {1, false}}));
    EXPECT_EQ(loop_path(p, p.faces[0]->loops[0]), (std::vector<Id>{0, 2, 1, 2}));
}

TEST(EdgeSplitting, SplitEdgeAtItsOwnEndChangesNothing) {
    Polyhedron p = qel::test::cube_polyhedron();
    const Polyhedron before = clone_polyhedron(p);
    // Vertex 1 is already an end of this edge; cutting there would make an edge from 1 to itself.
    split_edge(p, p.edge_map.at(pair_key(0, 1)), 1);
    EXPECT_TRUE(qel::test::same_solid(p, before));
}

TEST(EdgeSplitting, SplitArcEdgeOfAFullCircle) {
    Polyhedron p(Points{{1, 0, 0}, {0, 1, 0}});
    // A full circle starts and ends at the same vertex, so its ends alone do not tell how far it
    // sweeps. Cutting at 90 degrees must give a quarter from 0 to 1 and three quarters from 1 back
    // to 0.
    p.edges.push_back({0, 0, Circle{{0, 0, 0}, {0, 0, 1}, 1}});
    add_face(p, Face{Plane{}, {{{0, true}}, {{0, false}}}, std::nullopt}, {});
    ASSERT_TRUE(split_arc_edge(p, 0, 1));
    ASSERT_EQ(p.edges.size(), 3u);
    const auto& first = get<Arc>(p.edges[1].curve);
    const auto& second = get<Arc>(p.edges[2].curve);
    EXPECT_EQ(p.edges[1].a, 0u);
    EXPECT_EQ(p.edges[1].b, 1u);
    EXPECT_NEAR(first.sweep, kPi / 2, 1e-12);
    EXPECT_EQ(first.ref_dir, (qel::step::Vec3{1, 0, 0}));
    EXPECT_EQ(p.edges[2].a, 1u);
    EXPECT_EQ(p.edges[2].b, 0u);
    EXPECT_NEAR(second.sweep, 3 * kPi / 2, 1e-12);
    // The second piece measures its angle from its own start, so its reference direction points at
    // vertex 1.
    EXPECT_NEAR(second.ref_dir[1], 1, 1e-12);
    EXPECT_EQ(second.r, 1);
    EXPECT_EQ(p.faces[0]->loops[0], (Loop{{1, true}, {2, true}}));
    EXPECT_EQ(p.faces[0]->loops[1], (Loop{{2, false}, {1, false}}));
    // The pieces of a curved edge are entered in neither map, unlike the halves of a straight
    // edge.
    EXPECT_TRUE(p.edge_map.empty() && p.arc_map.empty());
}

TEST(EdgeSplitting, SplitArcEdgeRefusesEndsAndOtherCurves) {
    Polyhedron p(Points{{1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, 5, 3}});
    p.edges.push_back({0, 1, Arc{{0, 0, 0}, {0, 0, 1}, 1, {1, 0, 0}, kPi / 2}});
    p.edges.push_back({0, 1, qel::step::Line{}});
    add_face(p, Face{Plane{}, {{{0, true}, {1, false}}}, std::nullopt}, {});
    const Polyhedron before = clone_polyhedron(p);
    // Vertices 2 and 3 have ids of their own but lie exactly on the arc's ends, and vertex 4 sits
    // at 180 degrees, beyond the 90-degree sweep.
    for (const Id v : {Id{2}, Id{3}, Id{4}}) EXPECT_FALSE(split_arc_edge(p, 0, v)) << v;
    EXPECT_FALSE(split_arc_edge(p, 1, 4));
    EXPECT_TRUE(qel::test::same_solid(p, before));
    // A vertex that is not a number has no angle: refused.
    p.vertices.push_back({std::numeric_limits<double>::quiet_NaN(), 1, 0});
    EXPECT_FALSE(split_arc_edge(p, 0, 6));
    // Edges and faces are compared one by one because the vertex table has grown since the clone
    // was taken.
    EXPECT_EQ(p.edges, before.edges);
    EXPECT_EQ(p.faces, before.faces);
    // A vertex off the circle is placed by its angle; the pieces keep the radius.
    p.vertices.push_back({2, 2, 7});
    // Vertex 7 lies at 45 degrees, though outside the circle and above its plane. The refusals
    // added no edges, so the pieces become edges 2 and 3.
    ASSERT_TRUE(split_arc_edge(p, 0, 7));
    EXPECT_NEAR(get<Arc>(p.edges[2].curve).sweep, kPi / 4, 1e-12);
    EXPECT_EQ(get<Arc>(p.edges[3].curve).r, 1);
}

TEST(EdgeSplitting, RefitArcEndsKeepsOnlySmallChanges) {
    const Points v{{1, 0, 0}, {std::cos(1.3), std::sin(1.3), 0}, {std::cos(1.6), std::sin(1.6), 0}};
    const Edge near{0, 1, Arc{{0, 0, 0}, {0, 0, 1}, 1, {1, 0, 0}, 1.0}};
    const Edge far{0, 2, Arc{{0, 0, 0}, {0, 0, 1}, 1, {1, 0, 0}, 1.0}};
    // The stored sweep is 1.0. Vertex 1 asks for 1.3, a change of 0.3 that is taken; vertex 2 asks
    // for 1.6, a change of 0.6 that leaves the edge as it was.
    EXPECT_NEAR(get<Arc>(refit_arc_ends(v, near).curve).sweep, 1.3, 1e-12);
    EXPECT_EQ(refit_arc_ends(v, far), far);
    // An end that is not a number keeps the stored arc, even for a short sweep.
    Points with_nan = v;
    // The bad vertex gets id 3 and is tried as the start and as the end. Comparisons with NaN are
    // false, so a test of the form "change too large" would let it through.
    with_nan.push_back({std::numeric_limits<double>::quiet_NaN(), 0, 0});
    for (const Edge& e : {Edge{3, 1, Arc{{0, 0, 0}, {0, 0, 1}, 1, {1, 0, 0}, 0.3}},
                          Edge{0, 3, Arc{{0, 0, 0}, {0, 0, 1}, 1, {1, 0, 0}, 0.3}}})
        EXPECT_EQ(refit_arc_ends(with_nan, e), e);
    for (const Edge& e : {Edge{0, 1, qel::step::Line{}}, Edge{0, 0, Circle{{0, 0, 0}, {0, 0, 1}, 1}},
                          Edge{0, 1, qel::step::Spline{{{0, 0, 0}, {1, 1, 1}}}}})
        EXPECT_EQ(refit_arc_ends(v, e), e);
}

TEST(FaceSplitting, SplitFaceAlongAChord) {
    // Naming the chord's ends in either order must give the same two faces in the same order.
    for (const auto& [from, to] : {std::pair<Id, Id>{0, 2}, {2, 0}}) {
        Polyhedron p = square();
        const auto parts = split_face(p, 0, from, to);
        ASSERT_TRUE(parts);
        EXPECT_EQ(*parts, (FacePair{1, 2}));
        EXPECT_FALSE(p.faces[0]);
        EXPECT_EQ(loop_path(p, p.faces[1]->loops[0]), (std::vector<Id>{0, 1, 2}));
        EXPECT_EQ(loop_path(p, p.faces[2]->loops[0]), (std::vector<Id>{2, 3, 0}));
        const Id chord = p.edge_map.at(pair_key(0, 2));
        // The chord is stored from 0 to 2. Face 1 closes from 2 to 0 and uses it backwards, face 2
        // closes from 0 to 2 and uses it forwards, so the two uses match up.
        EXPECT_EQ(p.faces[1]->loops[0].back(), (EdgeUse{static_cast<std::uint32_t>(chord), false}));
        EXPECT_EQ(p.faces[2]->loops[0].back(), (EdgeUse{static_cast<std::uint32_t>(chord), true}));
        // This split does not sort the triangles: both parts receive the whole list.
        EXPECT_EQ(p.tris[1], (std::vector<Id>{5, 6, 7}));
        EXPECT_EQ(p.tris[2], (std::vector<Id>{5, 6, 7}));
        EXPECT_EQ(p.faces[1]->sense, std::optional<bool>(true));
    }
}

TEST(FaceSplitting, SplitFaceRefusals) {
    Polyhedron p = square();
    add_face(p, Face{Plane{}, {p.faces[0]->loops[0], {}}, std::nullopt}, {});
    Polyhedron curved = square();
    curved.edges[0].curve = Arc{};
    Polyhedron joined = square();
    // The chord 0-2 exists before the split, so making it again would put more uses on that edge.
    edge_between(joined, 0, 2);
    const auto refused = [](Polyhedron& q, Id f, Id a, Id b) {
        const Polyhedron before = clone_polyhedron(q);
        const bool none = !split_face(q, f, a, b);
        return none && qel::test::same_solid(q, before);
    };
    // Vertices 0 and 1 are neighbours on the loop, as are 0 and 3 across its closing point, and 9
    // is not on the loop at all.
    EXPECT_TRUE(refused(p, 0, 0, 1));
    EXPECT_TRUE(refused(p, 0, 0, 3));
    EXPECT_TRUE(refused(p, 0, 0, 9));
    EXPECT_TRUE(refused(p, 1, 0, 2));  // two loops
    EXPECT_TRUE(refused(curved, 0, 0, 2));
    EXPECT_TRUE(refused(joined, 0, 0, 2));
    remove_face(p, 0);
    EXPECT_TRUE(refused(p, 0, 0, 2));
    EXPECT_THROW(split_face(p, 7, 0, 2), qel::InternalFault);
}

TEST(FaceSplitting, ReplaceFaceByTwoAlongAChain) {
    Polyhedron p = square();
    // Makes vertex ids up to 9 valid, so that a chain can pass through a vertex that is not on the
    // square.
    p.vertices.resize(10);
    const Loop chain_uses{edge_between(p, 0, 9), edge_between(p, 9, 2)};
    const auto parts = replace_face_by_two(p, 0, {0, 9, 2}, chain_uses, {5, 6});
    ASSERT_TRUE(parts);
    // The first part follows the chain 0, 9, 2 and returns through 3. The second walks 0, 1, 2 and
    // returns along the reversed chain through 9.
    EXPECT_EQ(loop_path(p, p.faces[1]->loops[0]), (std::vector<Id>{0, 9, 2, 3}));
    EXPECT_EQ(loop_path(p, p.faces[2]->loops[0]), (std::vector<Id>{0, 1, 2, 9}));
    // The ids passed in go to the first part and the rest of the old list, here 7, to the second.
    EXPECT_EQ(p.tris[1], (std::vector<Id>{5, 6}));
    EXPECT_EQ(p.tris[2], (std::vector<Id>{7}));
    // The two chain edges are used once each way by the parts and so do not count as bad.
    EXPECT_EQ(bad_edges(p.faces).size(), 4u);  // the square's own open border
}

TEST(FaceSplitting, ChainsThatCannotSplit) {
    Polyhedron p = square();
    p.vertices.resize(10);
    EXPECT_TRUE(can_split_face(p, 0, {0, 9, 2}));
    EXPECT_FALSE(can_split_face(p, 0, {0, 1, 2}));  // inner vertex on the loop
    EXPECT_FALSE(can_split_face(p, 0, {0, 9, 0}));  // ends coincide
    EXPECT_FALSE(can_split_face(p, 0, {0}));
    Polyhedron twice(Points(10));
    add_face_from_nodes(twice, Plane{}, {{0, 1, 2, 0, 3, 4}}, {});
    EXPECT_FALSE(can_split_face(twice, 0, {0, 9, 2}));  // an end occurs twice
    // Too few uses left for a loop: nothing changes.
    const Polyhedron before = clone_polyhedron(p);
    // Both calls pass a single use for a chain of two steps.
    EXPECT_FALSE(replace_face_by_two(p, 0, {0, 9, 1}, {{0, true}}, {}));
    EXPECT_FALSE(replace_face_by_two(p, 0, {0, 9, 2}, {{0, true}}, {}));
    EXPECT_TRUE(qel::test::same_solid(p, before));
    // Reversing a loop flips the order of its uses as well as each direction flag.
    EXPECT_EQ(reversed_loop({{4, true}, {7, false}}), (Loop{{7, true}, {4, false}}));
    EXPECT_TRUE(reversed_loop({}).empty());
}

TEST(FaceSplitting, SplitFaceByChainRefusesExistingEdges) {
    Polyhedron p = square();
    p.vertices.resize(10);
    edge_between(p, 9, 2);
    // Edge 9-2 was made above, so this chain would need an edge that already exists.
    EXPECT_FALSE(split_face_by_chain(p, 0, {0, 9, 2}, {}));
    EXPECT_FALSE(split_face_by_chain(p, 0, {0}, {}));
    EXPECT_TRUE(p.faces[0]);
    // A one-edge chain between loop neighbours joined by a curved edge would
    // leave a loop of two uses: refused before its straight edge is made.
    Polyhedron curved = square();
    curved.edges[0].curve = Arc{};
    // With the key gone the pair 0-1 looks free, so the refusal has to come from the size of the
    // remaining loop and not from an existing edge.
    curved.edge_map.erase(pair_key(0, 1));
    const Polyhedron before = clone_polyhedron(curved);
    EXPECT_FALSE(split_face_by_chain(curved, 0, {0, 1}, {}));
    EXPECT_TRUE(qel::test::same_solid(curved, before));
    const auto parts = split_face_by_chain(p, 0, {0, 8, 2}, {6});
    ASSERT_TRUE(parts);
    EXPECT_EQ(loop_path(p, p.faces[parts->first]->loops[0]), (std::vector<Id>{0, 8, 2, 3}));
    // Of triangles 5, 6 and 7, the first part was given 6, which leaves 5 and 7.
    EXPECT_EQ(p.tris[parts->second], (std::vector<Id>{5, 7}));
}

// Splitting edges and faces of a closed solid keeps it closed.
TEST(SplittingClosedSolid, CubeStaysClosed) {
    Polyhedron p = qel::test::cube_polyhedron();
    const auto add_vertex = [&](qel::step::Vec3 x) {
        p.vertices.push_back(x);
        return Id{p.vertices.size() - 1};
    };
    const Id mid01 = add_vertex({0.5, 0, 0});
    split_edge(p, p.edge_map.at(pair_key(0, 1)), mid01);
    EXPECT_TRUE(bad_edges(p.faces).empty());
    split_edge(p, p.edge_map.at(pair_key(6, 7)), add_vertex({0.5, 1, 1}));
    EXPECT_TRUE(bad_edges(p.faces).empty());
    ASSERT_TRUE(split_face(p, 1, 4, 6));           // top along its diagonal
    // This works because the earlier edge split put mid01 into the front face's loop; the order of
    // these steps matters.
    ASSERT_TRUE(split_face(p, 2, mid01, 4));       // front from the new node
    const Id inner = add_vertex({1, 0.5, 0.5});
    // The number still names the same face after two splits, since new faces are appended and old
    // slots are kept.
    const Id right = 5;
    ASSERT_TRUE(split_face_by_chain(p, right, {1, inner, 6}, {10}));
    EXPECT_TRUE(bad_edges(p.faces).empty());
    // Six original slots plus two for each of three face splits make 12. Three of those slots are
    // empty, which leaves nine faces.
    EXPECT_EQ(p.faces.size(), 12u);
}

}  // namespace facet_polyhedron_split_test
