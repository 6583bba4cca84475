#include <gtest/gtest.h>

#include "qel/core/fault.hpp"
#include "qel/facet/polyhedron.hpp"
#include "solid_builders.hpp"

using namespace qel::facet;
using qel::step::Plane;
using qel::test::cube_polyhedron;

TEST(PolyhedronRecord, NewPolyhedronHoldsOnlyItsVertices) {
    Polyhedron p(Points{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
    EXPECT_EQ(p.vertices.size(), 3u);
    EXPECT_TRUE(p.edges.empty() && p.faces.empty() && p.tris.empty() && p.triangles.empty());
    EXPECT_TRUE(p.edge_map.empty() && p.arc_map.empty());
    ASSERT_TRUE(p.orig);
    EXPECT_TRUE(p.orig->empty());
    EXPECT_EQ(p.merged_tris, 0u);
    EXPECT_FALSE(p.journal);
    for (Id v = 0; v < 3; ++v) EXPECT_EQ(build_position(p, v), p.vertices[v]);
}

TEST(PolyhedronRecord, BuildPositionsStayAsBuilt) {
    Polyhedron p = cube_polyhedron();
    ASSERT_EQ(p.orig->size(), 8u);
    p.vertices[0] = {-5, -5, -5};
    p.vertices.push_back({9, 9, 9});
    EXPECT_EQ(build_position(p, 0), (qel::step::Vec3{0, 0, 0}));
    EXPECT_EQ(build_position(p, 8), (qel::step::Vec3{9, 9, 9}));
    EXPECT_THROW(build_position(p, 9), qel::InternalFault);
}

TEST(PolyhedronRecord, RemovedFaceKeepsItsSlotAndTriangles) {
    Polyhedron p(Points(10));
    for (Id f = 0; f < 5; ++f) add_face(p, qel::step::Face{Plane{}, {}, std::nullopt}, {f * 10});
    remove_face(p, 3);
    ASSERT_EQ(p.faces.size(), 5u);
    EXPECT_FALSE(p.faces[3]);
    EXPECT_TRUE(p.faces[0] && p.faces[1] && p.faces[2] && p.faces[4]);
    EXPECT_EQ(p.tris[3], (std::vector<Id>{30}));
    EXPECT_EQ(add_face(p, qel::step::Face{}, {}), 5u);
    EXPECT_EQ(p.tris.size(), 6u);
}

// A copy shares the build positions (and the journal's old vertex table) and
// nothing else: every edit of either leaves the other as it was.
TEST(PolyhedronRecord, CopiesShareOnlyTheBuildPositions) {
    Polyhedron p = cube_polyhedron();
    p.arc_map[pair_key(0, 6)] = 0;
    begin(p);
    Polyhedron c = clone_polyhedron(p);
    const Polyhedron before = clone_polyhedron(p);

    EXPECT_EQ(c.orig.get(), p.orig.get());
    EXPECT_EQ(p.orig.use_count(), 3);
    ASSERT_TRUE(c.journal);
    EXPECT_NE(c.journal.get(), p.journal.get());
    EXPECT_EQ(c.journal->old_vertices.get(), p.journal->old_vertices.get());

    c.vertices[0] = {7, 7, 7};
    c.edges[0].a = 5;
    face_mut(c, 1).loops.clear();
    c.tris[2].push_back(99);
    c.triangles[0] = {1, 1, 1};
    c.edge_map.clear();
    c.arc_map.clear();
    c.merged_tris = 42;
    EXPECT_TRUE(qel::test::same_solid(p, before));
    EXPECT_FALSE(p.journal->saved_faces.contains(1));

    // Rolling the copy back restores the copy and leaves the source in its trial edit.
    rollback(c);
    EXPECT_FALSE(c.journal);
    ASSERT_TRUE(p.journal);
    EXPECT_EQ(c.vertices, p.vertices);
    EXPECT_EQ(c.faces, p.faces);
    EXPECT_EQ(*p.orig, c.vertices);
}

TEST(PolyhedronRecord, CopyCarriesTheWholeJournalChain) {
    Polyhedron p = cube_polyhedron();
    begin(p);
    remove_face(p, 0);
    begin(p);
    remove_face(p, 1);
    Polyhedron c = clone_polyhedron(p);
    rollback(c);
    EXPECT_TRUE(c.faces[1]);
    EXPECT_FALSE(c.faces[0]);
    rollback(c);
    EXPECT_TRUE(c.faces[0]);
    EXPECT_FALSE(p.faces[0] || p.faces[1]);
}
