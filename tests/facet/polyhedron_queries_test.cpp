/*
 * Checks the read-only queries that turn faces, loops and triangle lists into node, triangle and
 * vertex ids, and the comparators that rank faces and records. Most cases build a small Polyhedron
 * or bare tables by hand, so the expected lists can be worked out on paper. Node queries keep walk
 * order and repeats, while triangle and vertex queries give ascending distinct ids. An index past
 * its table is expected to raise InternalFault, but a removed face gives an empty list.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "qel/core/fault.hpp"
#include "qel/facet/polyhedron_queries.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_polyhedron_queries_test {

using namespace qel::facet;
using qel::step::Face;
using qel::step::Loop;
using qel::step::Plane;

namespace {

Face face_of(std::vector<Loop> loops) { return Face{Plane{}, std::move(loops), std::nullopt}; }

}  // namespace

TEST(FaceQueries, NodesAreTheStartsOfTheUses) {
    Polyhedron p(Points(20));
    p.edges.resize(13);
    // Edge 9 is stored 12 to 11 and used backwards, so its use starts at 11. The loop 4, 9, 2
    // therefore walks 10, 11, 12 and closes at 10.
    p.edges[4] = {10, 11, qel::step::Line{}};
    p.edges[9] = {12, 11, qel::step::Line{}};
    p.edges[2] = {12, 10, qel::step::Line{}};
    p.edges[5] = {0, 1, qel::step::Line{}};
    add_face(p, face_of({{{4, true}, {9, false}, {2, true}}}), {});
    add_face(p, face_of({{{4, true}, {9, false}, {2, true}}, {{5, true}, {5, false}, {5, true}, {5, false}}}), {});
    add_face(p, face_of({}), {});
    // Slot 2 stays in the table, so asking for it gives no nodes; id 3 is past the end and faults.
    remove_face(p, 2);
    EXPECT_EQ(face_nodes(p, 0), (std::vector<Id>{10, 11, 12}));
    EXPECT_EQ(face_nodes(p, 1), (std::vector<Id>{10, 11, 12, 0, 1, 0, 1}));
    EXPECT_EQ(loop_nodes(p.edges, p.faces[1]->loops[1]), (std::vector<Id>{0, 1, 0, 1}));
    EXPECT_TRUE(face_nodes(p, 2).empty());
    EXPECT_THROW(face_nodes(p, 3), qel::InternalFault);
    // Faces are named as 1, 0, yet face 0's nodes come first, and nodes shared by both faces are
    // listed twice.
    EXPECT_EQ(nodes_of_faces(p, {1, 0}), (std::vector<Id>{10, 11, 12, 10, 11, 12, 0, 1, 0, 1}));

    p.faces[0]->loops[0][0].edge = 44;
    EXPECT_THROW(face_nodes(p, 0), qel::InternalFault);
}

TEST(FaceQueries, TrianglesOfFacesAreSortedAndDistinct) {
    const TriLists tris{{4, 1}, {1, 9}, {4, 1}, {7, 3, 7, 5}, {}};
    EXPECT_EQ(face_tris(tris, 3), (std::vector<Id>{3, 5, 7}));
    EXPECT_EQ(sorted_union(tris, {2, 0, 2}), (std::vector<Id>{1, 4}));
    EXPECT_EQ(sorted_union(tris, {2, 1}), (std::vector<Id>{1, 4, 9}));
    EXPECT_EQ(tris_of_faces(tris, {0, 1}), (std::vector<Id>{1, 4, 9}));
    EXPECT_TRUE(tris_of_faces(tris, {4}).empty());
    EXPECT_TRUE(sorted_union(tris, {}).empty());
    EXPECT_THROW(face_tris(tris, 5), qel::InternalFault);
}

// A large face with small ones: the small lists out of order, overlapping
// the large one and reaching past both its ends, the large list named twice,
// and a large list with a repeat or out of order. Each union is that of a set.
TEST(FaceQueries, TrianglesOfALargeFaceAndSmallOnesAreTheirSetUnion) {
    std::vector<Id> large;
    for (Id t = 10; t < 400; t += 3) large.push_back(t);
    std::vector<Id> repeated = large;
    // Position 5 holds 25, so this list has 25 twice in a row but is otherwise ascending.
    repeated.insert(repeated.begin() + 5, repeated[5]);
    std::vector<Id> unordered = large;
    // Swaps 19 and 220, which breaks the ascending order a plain merge would rely on.
    std::swap(unordered[3], unordered[70]);
    // The large list runs from 10 to 397: 2 lies below it, 401 and 500 above, 11 in a gap, and 13
    // and 16 are in it already.
    const TriLists tris{large, {500, 13, 2, 13}, {16, 11, 401}, repeated, unordered, {}};
    const auto expected = [&](const std::vector<Id>& faces) {
        std::set<Id> all;
        for (const Id f : faces) all.insert(tris[f].begin(), tris[f].end());
        return std::vector<Id>(all.begin(), all.end());
    };
    for (const std::vector<Id>& faces : std::vector<std::vector<Id>>{
             {0, 1, 2}, {1, 0}, {0, 2, 0}, {0, 5}, {3, 1, 2}, {4, 2}, {0}, {3}})
        EXPECT_EQ(tris_of_faces(tris, FaceSet(faces.begin(), faces.end())), expected(faces)) << faces.front();
    EXPECT_EQ(sorted_union(tris, {0, 2, 0, 1}), expected({0, 1, 2}));
}

TEST(FaceQueries, FaceVertexIdsJoinTrianglesAndNodes) {
    Polyhedron p(Points(4));
    p.triangles = {{0, 1, 2}, {2, 1, 3}};
    add_face_from_nodes(p, Plane{}, {{0, 1, 3, 2}}, {0, 1});
    EXPECT_EQ(face_vertex_ids(p, 0), (std::vector<Id>{0, 1, 2, 3}));
    // There are two triangles, so triangle id 2 is past the table.
    p.tris[0].push_back(2);
    EXPECT_THROW(face_vertex_ids(p, 0), qel::InternalFault);
}

// Few corners next to the vertex table and many (a face of most of the
// mesh), with a corner beyond the table among the many: each gives the
// distinct corner ids, ascending.
TEST(FaceQueries, VertexIdsOfFewAndManyTriangles) {
    Polyhedron p(Points(64));
    for (std::uint32_t i = 0; i < 60; ++i) p.triangles.push_back({(7 * i) % 64, (7 * i + 3) % 64, (5 * i + 1) % 64});
    p.triangles.push_back({63, 70, 2});  // a corner beyond the table
    const auto expected = [&](const std::vector<Id>& tris) {
        std::set<Id> all;
        for (const Id t : tris) all.insert(p.triangles[t].begin(), p.triangles[t].end());
        return std::vector<Id>(all.begin(), all.end());
    };
    std::vector<Id> many;
    // Takes 55 triangles, 59 down to 5, so the input order is descending and the result must still
    // ascend.
    for (Id t = 59; t > 4; --t) many.push_back(t);
    std::vector<Id> beyond = many;
    beyond.push_back(60);
    for (const auto& tris : {std::vector<Id>{3, 1}, many, beyond}) {
        EXPECT_EQ(tri_vertex_ids(p, tris), expected(tris));
        // The region query needs just the triangle list of face 0; no face record is added here.
        p.tris = {tris};
        EXPECT_EQ(region_vertex_ids(p, {0}), expected(tris));
    }
}

TEST(FaceQueries, SharedEdgeCountsRankNeighbours) {
    const EdgeFaces map{
        {0, {{2, true}, {7, false}}}, {1, {{2, false}, {3, true}}}, {2, {{2, true}, {7, false}}},
        {3, {{2, true}, {2, false}}}, {4, {{2, false}, {7, true}}}, {5, {{2, true}, {5, false}, {8, true}}},
    };
    // Seen from face 2, edges 0, 2 and 4 count for face 7 and edge 1 for face 3. Edge 3 has face 2
    // on both sides and counts for nobody, so 7 scores three, 3 one and 9 none.
    const Loop loop{{0, true}, {1, true}, {2, true}, {3, true}, {4, true}};
    std::vector<Id> candidates{3, 9, 7, 7};
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](Id x, Id y) { return by_shared_edges(loop, map, 2, x, y); });
    EXPECT_EQ(candidates, (std::vector<Id>{7, 7, 3, 9}));

    // A use counts for the smallest face other than the current one.
    const Loop one{{5, true}};
    // Edge 5 joins faces 2, 5 and 8. With 2 as the current face the use counts for 5, so 8 scores
    // nothing; in the last check 8 and 1 both score nothing, and a tie is not "before".
    EXPECT_TRUE(by_shared_edges(one, map, 2, 5, 8));
    EXPECT_TRUE(by_shared_edges(one, map, 5, 2, 8));
    EXPECT_TRUE(by_shared_edges(one, map, 8, 2, 5));
    EXPECT_TRUE(by_shared_edges(one, map, 4, 2, 5));
    EXPECT_FALSE(by_shared_edges(one, map, 2, 8, 1));

    EXPECT_FALSE(by_shared_edges({}, {}, 0, 1, 2));
    try {
        by_shared_edges({{6, true}}, map, 2, 7, 3);
        FAIL();
    } catch (const qel::InternalFault& f) {
        EXPECT_STREQ(f.what(), "no entry found for key");
    }
}

TEST(FaceQueries, DistanceOrderPutsNearerRecordsFirst) {
    struct Shape {
        qel::step::Vec3 center;
    };
    // Shapes 0 and 1 both lie 5 away from shape 3, so the stable sort keeps them in their input
    // order.
    const std::vector<Shape> shapes{{{3, 4, 0}}, {{0, 0, 5}}, {{1, 0, 0}}, {{0, 0, 0}}};
    const auto center = [](const Shape& s) { return s.center; };
    std::vector<Id> order{0, 1, 2, 3};
    std::stable_sort(order.begin(), order.end(),
                     [&](Id i, Id j) { return by_distance_from(shapes, center, 3, i, j); });
    EXPECT_EQ(order, (std::vector<Id>{3, 2, 0, 1}));
    EXPECT_THROW(by_distance_from(shapes, center, 4, 0, 1), qel::InternalFault);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A plain less-than is false whenever NaN takes part. Ranking NaN behind even a huge distance
    // keeps the order consistent, which sorting requires.
    EXPECT_TRUE(nearer_to({0, 0, 0}, {1e300, 0, 0}, {nan, 0, 0}));
    EXPECT_FALSE(nearer_to({0, 0, 0}, {nan, 0, 0}, {1, 0, 0}));
}

}  // namespace facet_polyhedron_queries_test
