// The loop and ownership passes: unfold, spike removal, triangle ownership and
// the absorption of faces left without triangles.
#include <gtest/gtest.h>

#include <string>

#include "qel/facet/passes/loop_cleanup.hpp"
#include "qel/facet/rewrite/own_triangles.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "rollback_check.hpp"
#include "solid_builders.hpp"
#include "trace_capture.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_passes_loops_test {

using namespace qel::facet;
namespace step = qel::step;
using qel::test::traced;

namespace {

const step::Plane ground{{0, 0, 0}, {0, 0, 1}};

Id edge_of(const Polyhedron& p, Id a, Id b) { return p.edge_map.at(pair_key(a, b)); }

std::string ids(std::initializer_list<Id> list) {
    std::string out = "[";
    for (const Id id : list) out += (out.size() > 1 ? ", " : "") + std::to_string(id);
    return out + "]";
}

// Nodes 0..3 lie on the x axis at the given positions, nodes 4..7 around them.
// Face 0 runs 0 1 2 3 then 4 5; face 1 runs back 3 2 1 0 then 6 7.
Polyhedron zigzag(double x1, double x2, double x3) {
    Polyhedron p(Points{{0, 0, 0}, {x1, 0, 0}, {x2, 0, 0}, {x3, 0, 0},
                        {x3, 1, 0}, {0, 1, 0}, {0, -1, 0}, {x3, -1, 0}});
    add_face_from_nodes(p, ground, {{0, 1, 2, 3, 4, 5}}, {});
    add_face_from_nodes(p, ground, {{3, 2, 1, 0, 6, 7}}, {});
    return p;
}

step::Loop uses_of(Polyhedron& p, const std::vector<std::pair<Id, Id>>& steps) {
    step::Loop loop;
    for (const auto& [a, b] : steps) loop.push_back(edge_between(p, a, b));
    return loop;
}

}  // namespace

TEST(Unfold, OvershootingSeamIsCutBackInBothFaces) {
    // First kind: node 3 lies between 0 and 1, node 2 beyond 1.
    const double tol = 0.01;
    Polyhedron p = zigzag(2, 3, 1);
    const Id e0 = edge_of(p, 0, 1), e1 = edge_of(p, 1, 2), e2 = edge_of(p, 2, 3);
    const Id next = p.edges.size();
    const std::string out = traced([&] { unfold(p, tol); });
    // The split makes 0-3 and then 3-1; 3-1 is the first dropped edge.
    EXPECT_EQ(out, "  unfold: edge " + std::to_string(e0) + " at node 3, dropped " + ids({next + 1, e1, e2}) + "\n");
    EXPECT_EQ(face_nodes(p, 0), (std::vector<Id>{0, 3, 4, 5}));
    EXPECT_EQ(face_nodes(p, 1), (std::vector<Id>{3, 0, 6, 7}));
    EXPECT_EQ(edge_faces(p.faces).at(next).size(), 2u);
    EXPECT_FALSE(p.edge_map.contains(pair_key(0, 1)));
}

TEST(Unfold, SeamTurningStraightBackIsCutInBothFaces) {
    // Second kind: node 2 lies between 0 and 1, node 3 beyond 1.
    const double tol = 0.01;
    Polyhedron p = zigzag(2, 1, 3);
    const Id e0 = edge_of(p, 0, 1), e1 = edge_of(p, 1, 2);
    const std::string out = traced([&] { unfold(p, tol); });
    EXPECT_EQ(out, "  unfold: edge " + std::to_string(e0) + " at node 2, dropped " + ids({e1}) + "\n");
    EXPECT_EQ(face_nodes(p, 0), (std::vector<Id>{0, 2, 3, 4, 5}));
    EXPECT_EQ(face_nodes(p, 1), (std::vector<Id>{3, 2, 0, 6, 7}));
}

TEST(Unfold, TrialThatBreaksALoopIsRestoredAndTheSplitEdgeFoundAgain) {
    const double tol = 0.01;
    // Face 0 overshoots along 0-1 as in the first kind, but the stretch 1-2-3
    // borders face 2, not face 1: dropping it would open both other loops.
    Polyhedron p(Points{{0, 0, 0}, {2, 0, 0}, {3, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, -1, 0}, {2, -1, 0},
                        {3, -1, 0}});
    add_face_from_nodes(p, ground, {{0, 1, 2, 3, 4, 5}}, {});
    add_face_from_nodes(p, ground, {{1, 0, 6, 7}}, {});
    add_face_from_nodes(p, ground, {{3, 2, 1, 7, 8}}, {});
    const Id e0 = edge_of(p, 0, 1);
    const auto faces = p.faces;
    const std::size_t edges = p.edges.size();
    const std::string out = traced([&] { unfold(p, tol); });
    EXPECT_EQ(out, "  unfold: edge " + std::to_string(e0) + " at node 3 rolled back (a loop or edge broke)\n");
    EXPECT_EQ(p.faces, faces);
    EXPECT_EQ(p.edges.size(), edges + 2);  // 0-3 and 3-1 stay, unused
    EXPECT_EQ(edge_faces(p.faces).count(edges), 0u);
    EXPECT_EQ(p.edge_map.at(pair_key(0, 1)), e0);
    EXPECT_EQ(edge_between(p, 1, 0).edge, e0);
    EXPECT_EQ(p.edges.size(), edges + 2);
}

TEST(Unfold, TrialThatBreaksASoundEdgeIsRestored) {
    // A second-kind fold whose new edge 0-2 already exists, shared by faces 2
    // and 3: the trial would give it four uses.
    Polyhedron p = zigzag(2, 1, 3);
    p.vertices.push_back({0.5, 0.5, 1});
    p.vertices.push_back({0.5, -0.5, 1});
    add_face_from_nodes(p, ground, {{0, 2, 8}}, {});
    add_face_from_nodes(p, ground, {{2, 0, 9}}, {});
    const Id e0 = edge_of(p, 0, 1), shared = edge_of(p, 0, 2);
    const std::string out = traced([&] { unfold(p, 0.01); });
    // The fold seen from face 1 (edge 2-3 split at node 1) is tried next and holds.
    EXPECT_EQ(out.rfind("  unfold: edge " + std::to_string(e0) + " at node 2 rolled back (a loop or edge broke)\n", 0), 0u)
        << out;
    EXPECT_EQ(edge_faces(p.faces).at(shared).size(), 2u);
    EXPECT_EQ(edge_between(p, 0, 1).edge, e0);
}

// Inside an outer trial edit, rolling back undoes an unfold and a spike drop
// exactly, as the journal check confirms.
TEST(Unfold, OuterRollbackRestoresTheSolid) {
    Polyhedron folded = zigzag(2, 3, 1);
    qel::test::expect_rollback_restores(folded, [](Polyhedron& p) { unfold(p, 0.01); });
    Polyhedron spiked = zigzag(2, 3, 1);
    add_face(spiked, step::Face{ground, {uses_of(spiked, {{0, 1}, {1, 2}, {2, 1}, {1, 3}})}, {}}, {});
    qel::test::expect_rollback_restores(spiked, [](Polyhedron& p) { drop_spikes(p); });
}

TEST(Unfold, FourUsePlaneLoopsAndTriangleBoundedEdgesAreLeftAlone) {
    const double tol = 0.01;
    // A plane loop of four uses is not tested for the first kind.
    Polyhedron four(Points{{0, 0, 0}, {2, 0, 0}, {3, 0, 0}, {1, 0, 0}});
    add_face_from_nodes(four, ground, {{0, 1, 2, 3}}, {});
    const auto before = four.faces;
    EXPECT_EQ(traced([&] { unfold(four, tol); }), "");
    EXPECT_EQ(four.faces, before);

    // The split edge bounds a triangle in face 1.
    Polyhedron tri = zigzag(2, 1, 3);
    remove_face(tri, 1);
    add_face_from_nodes(tri, ground, {{1, 0, 6}}, {});
    const auto faces = tri.faces;
    EXPECT_EQ(traced([&] { unfold(tri, tol); }), "");
    EXPECT_EQ(tri.faces, faces);
}

TEST(DropSpikes, SpikesFoldAwayInOneScan) {
    struct Case {
        const char* what;
        std::vector<std::pair<Id, Id>> loop;
        std::vector<Id> left;  // start nodes left; empty when the face goes
    };
    const Case cases[] = {
        {"a b b' c: face gone", {{0, 1}, {1, 2}, {2, 1}, {1, 3}}, {}},
        {"nested", {{0, 1}, {1, 2}, {2, 3}, {3, 2}, {2, 1}, {1, 4}, {4, 0}}, {0, 1, 4}},
        {"last and first", {{1, 0}, {0, 2}, {2, 3}, {3, 0}, {0, 1}}, {0, 2, 3}},
        {"same direction twice is no spike", {{0, 1}, {0, 1}, {1, 2}}, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Polyhedron q(Points(8));
        const Id f = add_face(q, step::Face{ground, {uses_of(q, c.loop)}, {}}, {});
        const std::string out = traced([&] { drop_spikes(q); });
        if (c.left.empty()) {
            EXPECT_FALSE(q.faces[f]);
            EXPECT_EQ(out, "  spike dropped: face 0, face gone\n");
        } else {
            ASSERT_TRUE(q.faces[f]);
            EXPECT_EQ(face_nodes(q, f), c.left);
        }
    }
}

TEST(DropSpikes, ModelWithoutSpikesIsNotTouched) {
    Polyhedron p = qel::test::cube_polyhedron(1.0);
    begin(p);
    EXPECT_EQ(traced([&] { drop_spikes(p); }), "");
    EXPECT_TRUE(p.journal->saved_faces.empty());
    commit(p);
}

namespace {

// Face 0 on the plane z = 0, face 1 on a wide cylinder that lies `gap` above
// the origin along the x axis. Triangle 0 (at the origin) is claimed by both;
// triangle 1 shares its side 0-1 and belongs to face 1 alone when `beside`,
// triangle 2 lies apart and belongs to face 0.
Polyhedron contested(double gap, bool beside) {
    const double big = 1000;
    Polyhedron p(Points{{0, -0.001, 0}, {0, 0.001, 0}, {0.001, 0, 0}, {-0.001, 0, 0}, {5, 5, 0}, {5, 6, 0}, {6, 5, 0}});
    p.triangles = {{0, 2, 1}, {0, 1, 3}, {4, 6, 5}};
    add_face(p, step::Face{ground, {}, {}}, {0, 2});
    add_face(p, step::Face{step::Cylinder{{0, 0, big + gap}, {1, 0, 0}, big}, {}, {}},
             beside ? std::vector<Id>{1, 0} : std::vector<Id>{0});
    return p;
}

}  // namespace

TEST(OwnTriangles, BestCarrierWinsAndTiesFollowTheNeighbours) {
    const double tol = 0.01;
    struct Case {
        const char* what;
        double gap;
        bool beside;
        std::vector<Id> plane, cylinder;
    };
    const Case cases[] = {
        {"0.3 tol off the cylinder: the plane", 0.3 * tol, true, {0, 2}, {1}},
        {"a tie taken by the neighbour's owner", 0.05 * tol, true, {2}, {1, 0}},
        {"a tie out of reach: the lower face id", 0.05 * tol, false, {0, 2}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Polyhedron p = contested(c.gap, c.beside);
        EXPECT_EQ(traced([&] { own_triangles(p, tol); }), "");
        EXPECT_EQ(p.tris[0], c.plane);
        EXPECT_EQ(p.tris[1], c.cylinder);
        EXPECT_TRUE(p.faces[1]);
    }
}

TEST(OwnTriangles, RepeatsGoAndSoleOwnersKeepTheirOrder) {
    Polyhedron p = qel::test::cube_polyhedron(1.0);
    const TriLists before = p.tris;
    own_triangles(p, 0.01);
    EXPECT_EQ(p.tris, before);
    p.tris[2] = {before[2][1], before[2][0], before[2][1]};
    own_triangles(p, 0.01);
    EXPECT_EQ(p.tris[2], (std::vector<Id>{before[2][1], before[2][0]}));
}

namespace {

// The unit cube with its bottom fanned around a centre node 8 into faces 6..9
// (sides 0-3, 3-2, 2-1, 1-0), each covering one triangle; face 0, the square
// bottom, is removed.
Polyhedron fanned_cube() {
    Polyhedron p = qel::test::cube_polyhedron(1.0);
    p.vertices.push_back({0.5, 0.5, 0});
    const step::Plane bottom{{0, 0, 0}, {0, 0, -1}};
    const Id sides[4][2] = {{0, 3}, {3, 2}, {2, 1}, {1, 0}};
    for (const auto& s : sides) {
        p.triangles.push_back(qel::facet::triangle_of(s[0], s[1], 8));
        add_face_from_nodes(p, bottom, {{s[0], s[1], 8}}, {p.triangles.size() - 1});
    }
    remove_face(p, 0);
    return p;
}

}  // namespace

TEST(AbsorbEmpty, EmptyFaceJoinsTheCarrierWithMostTriangles) {
    Polyhedron p = fanned_cube();
    ASSERT_TRUE(bad_edges(p.faces).empty());
    p.tris[7].clear();           // 3-2-8 is empty; its bottom neighbours are 6 and 8
    p.tris[8].push_back(0);      // face 8 covers more triangles than face 6
    const std::string out = traced([&] { absorb_empty(p, 0.01); });
    EXPECT_EQ(out, "absorb_empty 7 into 8: Ok(())\n");
    EXPECT_FALSE(p.faces[7]);
    EXPECT_FALSE(p.faces[8]);
    EXPECT_TRUE(bad_edges(p.faces).empty());
}

TEST(AbsorbEmpty, FacesWithoutACarrierStay) {
    {
        Polyhedron p = fanned_cube();
        const auto faces = p.faces;
        EXPECT_EQ(traced([&] { absorb_empty(p, 0.01); }), "");  // nothing empty
        EXPECT_EQ(p.faces, faces);
    }
    {
        // The whole fanned bottom is empty, and the sides do not carry node 8.
        Polyhedron p = fanned_cube();
        for (const Id f : {6, 7, 8, 9}) p.tris[f].clear();
        const auto faces = p.faces;
        EXPECT_EQ(traced([&] { absorb_empty(p, 0.01); }), "");
        EXPECT_EQ(p.faces, faces);
    }
    {
        // Node 8 raised 2 tol off the bottom plane: no neighbour carries it.
        Polyhedron p = fanned_cube();
        p.vertices[8][2] = 0.02;
        p.tris[7].clear();
        EXPECT_EQ(traced([&] { absorb_empty(p, 0.01); }), "");
        EXPECT_TRUE(p.faces[7]);
    }
}

}  // namespace facet_passes_loops_test
