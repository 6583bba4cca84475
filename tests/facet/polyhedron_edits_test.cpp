#include <gtest/gtest.h>

#include "qel/core/fault.hpp"
#include "qel/facet/polyhedron.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/step/face_domain.hpp"
#include "solid_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_polyhedron_edits_test {

using namespace qel::facet;
using qel::step::EdgeUse;
using qel::step::Face;
using qel::step::Plane;
using qel::step::Sphere;

TEST(FaceEdits, EdgeBetweenMakesOneStraightEdgePerPair) {
    Polyhedron p(Points(10));
    const EdgeUse back = edge_between(p, 7, 3);
    EXPECT_EQ(back, (EdgeUse{0, false}));
    ASSERT_EQ(p.edges.size(), 1u);
    EXPECT_EQ(p.edges[0].a, 3u);
    EXPECT_EQ(p.edges[0].b, 7u);
    EXPECT_TRUE(holds_alternative<qel::step::Line>(p.edges[0].curve));
    EXPECT_EQ(edge_between(p, 3, 7), (EdgeUse{0, true}));
    EXPECT_EQ(p.edges.size(), 1u);
    EXPECT_EQ(p.edge_map.at(pair_key(7, 3)), 0u);
}

// An edge kept in the map under its pair but running from the larger id to the
// smaller (as a dissolve leaves it) gets the direction of its own ends.
TEST(FaceEdits, EdgeBetweenFollowsTheEdgesOwnEnds) {
    Polyhedron p(Points(10));
    p.edges.push_back({8, 2, qel::step::Line{}});
    p.edge_map.insert_or_assign(pair_key(2, 8), 0);
    EXPECT_EQ(edge_between(p, 8, 2), (EdgeUse{0, true}));
    EXPECT_EQ(edge_between(p, 2, 8), (EdgeUse{0, false}));
}

TEST(FaceEdits, FaceFromNodesUsesSharedStraightEdges) {
    Polyhedron p(Points(10));
    const Id f = add_face_from_nodes(p, Plane{}, {{4, 9, 2}}, {5});
    ASSERT_EQ(f, 0u);
    const Face& face = *p.faces[0];
    EXPECT_FALSE(face.sense);
    ASSERT_EQ(face.loops.size(), 1u);
    const auto& loop = face.loops[0];
    ASSERT_EQ(loop.size(), 3u);
    const bool forward[] = {true, false, true};
    const std::pair<Id, Id> ends[] = {{4, 9}, {2, 9}, {2, 4}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(loop[i].forward, forward[i]);
        EXPECT_EQ(p.edges[loop[i].edge].a, ends[i].first);
        EXPECT_EQ(p.edges[loop[i].edge].b, ends[i].second);
    }
    EXPECT_EQ(p.tris[0], (std::vector<Id>{5}));

    Polyhedron q(Points(6));
    add_face_from_nodes(q, Plane{}, {{1, 2, 3}}, {});
    add_face_from_nodes(q, Plane{}, {{3, 2, 5}}, {});
    const auto uses = edge_faces(q.faces).at(q.edge_map.at(pair_key(2, 3)));
    EXPECT_EQ(uses, (FaceUses{{0, true}, {1, false}}));
}

TEST(FaceEdits, FaceMutAndRemoveFaceCheckTheirFace) {
    Polyhedron p = qel::test::cube_polyhedron();
    remove_face(p, 2);
    try {
        face_mut(p, 2);
        FAIL();
    } catch (const qel::InternalFault& f) {
        EXPECT_STREQ(f.what(), "face_mut on a removed face");
    }
    EXPECT_THROW(face_mut(p, 6), qel::InternalFault);
    EXPECT_THROW(remove_face(p, 6), qel::InternalFault);
    EXPECT_NO_THROW(remove_face(p, 2));
}

// The first build leaves its tables full; a face appended then must not hold
// the old table next to one twice its size.
TEST(FaceEdits, AddFaceGrowsAFullTableByLessThanDoubling) {
    Polyhedron p(Points(3));
    constexpr std::size_t n = 4000;
    p.faces.resize(n);
    p.faces.shrink_to_fit();
    p.tris.resize(n);
    p.tris.shrink_to_fit();
    const Id id = add_face(p, Face{Plane{{0, 0, 0}, {0, 0, 1}}, {}, true}, {7, 8});
    EXPECT_EQ(id, n);
    ASSERT_EQ(p.faces.size(), n + 1);
    ASSERT_EQ(p.tris.size(), n + 1);
    EXPECT_TRUE(p.faces[n]);
    EXPECT_EQ(p.tris[n], (std::vector<Id>{7, 8}));
    EXPECT_LT(p.faces.capacity(), 2 * n);
    EXPECT_LT(p.tris.capacity(), 2 * n);
}

TEST(FaceEdits, CopyFaceSkipsRemovedSlots) {
    Polyhedron p(Points(3));
    add_face(p, Face{Plane{{0, 0, 0}, {0, 0, 1}}, {}, true}, {});
    add_face(p, Face{}, {});
    add_face(p, Face{Plane{{0, 0, 2}, {0, 0, 1}}, {}, std::nullopt}, {});
    remove_face(p, 1);
    const auto copies = copy_face(p);
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[0], *p.faces[0]);
    EXPECT_EQ(copies[1], *p.faces[2]);
}

// A sphere face without sense gets it from its mesh triangles: wound outward
// about the centre true, inward false, none at all stays absent.
TEST(FaceEdits, CopyFaceSettlesTheSenseOfSphereFaces) {
    Polyhedron p(Points{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    p.triangles = {{0, 1, 2}, {0, 2, 1}};
    const Sphere sphere{{0, 0, 0}, 1};
    add_face(p, Face{sphere, {}, std::nullopt}, {0});
    add_face(p, Face{sphere, {}, std::nullopt}, {1});
    add_face(p, Face{sphere, {}, std::nullopt}, {});
    add_face(p, Face{sphere, {}, false}, {0});
    add_face(p, Face{Plane{}, {}, std::nullopt}, {0});
    const auto copies = copy_face(p);
    ASSERT_EQ(copies.size(), 5u);
    EXPECT_EQ(copies[0].sense, std::optional<bool>(true));
    EXPECT_EQ(copies[1].sense, std::optional<bool>(false));
    EXPECT_EQ(copies[2].sense, std::nullopt);
    EXPECT_EQ(copies[3].sense, std::optional<bool>(false));
    EXPECT_EQ(copies[4].sense, std::nullopt);
    EXPECT_EQ(p.faces[0]->sense, std::nullopt);

    p.tris[0] = {7};
    EXPECT_THROW(copy_face(p), qel::InternalFault);
}

// A height field face gets its sense from its mesh triangles, not from its
// outline's winding, which a thin face folding over itself in (u,v) can turn
// the wrong way (here the outline winds counter-clockwise about the field's up
// direction while the triangle faces down), nor from a sense set earlier.
TEST(FaceEdits, CopyFaceSettlesTheSenseOfHeightFieldFaces) {
    Polyhedron p(Points{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    p.triangles = {{0, 1, 2}, {0, 2, 1}};
    qel::step::HeightField field;
    field.x = {1, 0, 0};
    field.y = {0, 1, 0};
    field.u = {-1, 3};
    field.v = {-1, 3};
    field.nu = field.nv = 4;
    field.h.assign(16, 0.0);
    qel::step::HeightField flipped = field;  // a negative length turns the parameters' side
    flipped.u = {2, -3};
    const std::vector<std::vector<Id>> ccw{{0, 1, 2}};
    struct Case {
        const qel::step::HeightField* field;
        Id triangle;
        std::optional<bool> sense;
    };
    const Case cases[] = {{&field, 0, true}, {&field, 1, false}, {&flipped, 0, false}, {&flipped, 1, true}};
    for (const Case& c : cases) add_face_from_nodes(p, *c.field, ccw, {c.triangle});
    add_face_from_nodes(p, field, ccw, {});
    face_mut(p, add_face_from_nodes(p, field, ccw, {0})).sense = false;
    const auto copies = copy_face(p);
    ASSERT_EQ(copies.size(), 6u);
    for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(copies[k].sense, cases[k].sense) << k;
    EXPECT_EQ(copies[4].sense, std::nullopt);
    EXPECT_EQ(copies[5].sense, std::optional<bool>(true));
    const qel::step::Brep brep{p.vertices, p.edges, copies};
    EXPECT_TRUE(qel::step::face_sense(brep, brep.faces[1]));  // the winding alone says up
}

}  // namespace facet_polyhedron_edits_test
