#include <gtest/gtest.h>

#include "qel/core/fault.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/polyhedron_split.hpp"
#include "solid_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_polyhedron_dissolve_test {

using namespace qel::facet;
using qel::step::Arc;
using qel::step::Plane;

namespace {

// Face 0 with loop nodes 0 1 4 2 3 and face 1 with loop nodes 2 4 1 5, sharing
// the straight edges 1-4 and 4-2.
Polyhedron two_faces() {
    Polyhedron p(Points(6));
    add_face_from_nodes(p, Plane{}, {{0, 1, 4, 2, 3}}, {});
    add_face_from_nodes(p, Plane{}, {{2, 4, 1, 5}}, {});
    return p;
}

Id edge_of(const Polyhedron& p, Id a, Id b) { return p.edge_map.at(pair_key(a, b)); }

bool refused_without_change(Polyhedron& p, Id e, Id K, const std::vector<Id>& faces) {
    const Polyhedron before = clone_polyhedron(p);
    return !dissolve_node(p, e, K, faces) && qel::test::same_solid(p, before);
}

}  // namespace

TEST(NodeDissolving, KeepingOneEndMovesTheEdgesOfTheOther) {
    Polyhedron p = two_faces();
    const Id e = edge_of(p, 1, 4), moved = edge_of(p, 2, 4);
    ASSERT_TRUE(dissolve_node(p, e, 1, {0, 1}));
    EXPECT_EQ(face_nodes(p, 0), (std::vector<Id>{0, 1, 2, 3}));
    EXPECT_EQ(face_nodes(p, 1), (std::vector<Id>{2, 1, 5}));
    EXPECT_FALSE(p.edge_map.contains(pair_key(1, 4)));
    EXPECT_FALSE(p.edge_map.contains(pair_key(2, 4)));
    EXPECT_EQ(p.edge_map.at(pair_key(1, 2)), moved);
    EXPECT_EQ(p.edges[e].a, 1u);  // e stays in the table as an orphan
}

TEST(NodeDissolving, KeepingTheOtherEnd) {
    Polyhedron p = two_faces();
    ASSERT_TRUE(dissolve_node(p, edge_of(p, 1, 4), 4, {0, 1}));
    EXPECT_EQ(face_nodes(p, 0), (std::vector<Id>{0, 4, 2, 3}));
    EXPECT_EQ(face_nodes(p, 1), (std::vector<Id>{2, 4, 5}));
    // The moved edges keep their ids; one of them now runs from 4 down to 0 and
    // is still found in the right direction.
    const Id moved = edge_of(p, 0, 4);
    EXPECT_EQ(p.edges[moved].a, 0u);
    EXPECT_EQ(edge_between(p, 0, 4).edge, moved);
    EXPECT_TRUE(edge_between(p, 0, 4).forward);
    const Id other = edge_of(p, 4, 5);
    EXPECT_EQ(p.edges[other].a, 4u);
    EXPECT_TRUE(edge_between(p, 4, 5).forward);
}

TEST(NodeDissolving, Refusals) {
    Polyhedron p = two_faces();
    EXPECT_TRUE(refused_without_change(p, edge_of(p, 1, 4), 2, {0, 1}));  // K not an end
    Polyhedron arc = two_faces();
    arc.edges[edge_of(arc, 1, 4)].curve = Arc{};
    EXPECT_TRUE(refused_without_change(arc, edge_of(arc, 1, 4), 1, {0, 1}));
    Polyhedron tri(Points(4));
    add_face_from_nodes(tri, Plane{}, {{0, 1, 2}}, {});
    EXPECT_TRUE(refused_without_change(tri, edge_of(tri, 0, 1), 0, {0}));
    // 0 and 2 share the neighbour 1 (and 3).
    Polyhedron quad(Points(4));
    add_face_from_nodes(quad, Plane{}, {{0, 1, 2, 3}}, {});
    edge_between(quad, 0, 2);
    add_face_from_nodes(quad, Plane{}, {{0, 2, 3}}, {});
    EXPECT_TRUE(refused_without_change(quad, edge_of(quad, 0, 2), 0, {0, 1}));
    EXPECT_THROW(dissolve_node(p, edge_of(p, 1, 4), 1, {7}), qel::InternalFault);
}

// A second edge between the two ends would become an edge from the kept node
// to itself: refused.
TEST(NodeDissolving, RefusesASecondEdgeBetweenTheEnds) {
    Polyhedron p(Points(6));
    add_face_from_nodes(p, Plane{}, {{0, 1, 2, 3}}, {});
    p.edges.push_back({0, 1, Arc{}});
    const std::uint32_t arc = static_cast<std::uint32_t>(p.edges.size() - 1);
    add_face(p, qel::step::Face{Plane{}, {{{arc, true}, edge_between(p, 1, 4), edge_between(p, 4, 0)}}, {}}, {});
    EXPECT_TRUE(refused_without_change(p, edge_of(p, 0, 1), 0, {0, 1}));
}

TEST(NodeDissolving, ArcEdgesAreReKeyedSplinesAreMovedOnly) {
    Polyhedron p(Points(8));
    add_face_from_nodes(p, Plane{}, {{0, 1, 2, 3}}, {});
    // Replace the straight 2-3 and 0-3 sides by an arc and a spline.
    const Id side23 = edge_of(p, 2, 3), side03 = edge_of(p, 0, 3);
    p.edges[side23].curve = Arc{};
    p.edge_map.erase(pair_key(2, 3));
    p.arc_map.insert_or_assign(pair_key(2, 3), side23);
    p.edges[side03].curve = qel::step::Spline{};
    p.edge_map.erase(pair_key(0, 3));
    p.edges.push_back({3, 6, qel::step::Line{}});  // straight, used elsewhere
    add_face(p, qel::step::Face{Plane{}, {{{static_cast<std::uint32_t>(p.edges.size() - 1), true}}}, {}}, {});
    begin(p);
    ASSERT_TRUE(dissolve_node(p, edge_of(p, 1, 2), 1, {0}));
    EXPECT_EQ(p.arc_map.at(pair_key(1, 3)), side23);
    EXPECT_FALSE(p.arc_map.contains(pair_key(2, 3)));
    EXPECT_TRUE(holds_alternative<Arc>(p.edges[side23].curve));
    EXPECT_EQ(face_nodes(p, 0), (std::vector<Id>{0, 1, 3}));
    rollback(p);
    EXPECT_EQ(p.arc_map.at(pair_key(2, 3)), side23);
    EXPECT_EQ(face_nodes(p, 0), (std::vector<Id>{0, 1, 2, 3}));
}

TEST(NodeDissolving, UnlistedFacesKeepTheirUses) {
    Polyhedron p = two_faces();
    const Id e = edge_of(p, 1, 4);
    ASSERT_TRUE(dissolve_node(p, e, 1, {0}));
    EXPECT_EQ(face_nodes(p, 0), (std::vector<Id>{0, 1, 2, 3}));
    // Face 1 still uses e, while its edge 2-4, shared with face 0, has moved.
    EXPECT_EQ(edge_faces(p.faces).at(e), (FaceUses{{1, false}}));
    EXPECT_EQ(face_nodes(p, 1), (std::vector<Id>{2, 4, 1, 5}));
}

TEST(NodeDissolving, AroundUsesTheFacesNearTheEdge) {
    Polyhedron p = two_faces();
    add_face_from_nodes(p, Plane{}, {{0, 3, 5}}, {});  // shares no edge at 1 or 4... but 0-3
    const Polyhedron before = clone_polyhedron(p);
    const EdgeFaces map = edge_faces(p.faces);
    const Id e = edge_of(p, 1, 4);
    ASSERT_TRUE(dissolve_node_around(p, e, 1, map));
    EXPECT_EQ(face_nodes(p, 0), (std::vector<Id>{0, 1, 2, 3}));
    EXPECT_EQ(face_nodes(p, 1), (std::vector<Id>{2, 1, 5}));
    EXPECT_EQ(p.faces[2], before.faces[2]);

    // An empty map: no face, only the key of e goes.
    Polyhedron q = two_faces();
    const Id eq = edge_of(q, 1, 4);
    ASSERT_TRUE(dissolve_node_around(q, eq, 1, {}));
    EXPECT_FALSE(q.edge_map.contains(pair_key(1, 4)));
    EXPECT_EQ(face_nodes(q, 0), (std::vector<Id>{0, 1, 4, 2, 3}));
}

// A cube with a node put into an edge and dissolved again is closed at every step.
TEST(NodeDissolving, CubeStaysClosed) {
    for (const bool keep_corner : {true, false}) {
        Polyhedron p = qel::test::cube_polyhedron();
        p.vertices.push_back({0.5, 0, 0});
        split_edge(p, edge_of(p, 0, 1), 8);
        p.vertices.push_back({0.5, 0, 1});
        split_edge(p, edge_of(p, 4, 5), 9);
        ASSERT_TRUE(split_face(p, 2, 8, 9));  // front face cut in two
        ASSERT_TRUE(bad_edges(p.faces).empty());
        const Id e = edge_of(p, 0, 8);
        ASSERT_TRUE(dissolve_node_everywhere(p, e, keep_corner ? 0 : 8));
        EXPECT_TRUE(bad_edges(p.faces).empty());
        const EdgeFaces map = edge_faces(p.faces);
        ASSERT_TRUE(dissolve_node_around(p, edge_of(p, 5, 9), 5, map));
        EXPECT_TRUE(bad_edges(p.faces).empty());
    }
}

}  // namespace facet_polyhedron_dissolve_test
