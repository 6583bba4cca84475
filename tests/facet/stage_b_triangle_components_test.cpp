#include <gtest/gtest.h>

#include <optional>

#include "qel/core/fault.hpp"
#include "qel/facet/geometry/triangle_components.hpp"
#include "triangulated_solids.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_stage_b_triangle_components_test {

using namespace qel::facet;

namespace {

// A model whose mesh triangles are the given corner triples; only the ids matter.
Polyhedron mesh(std::vector<Triangle> tris) {
    Polyhedron p(Points(400));
    p.triangles = std::move(tris);
    return p;
}

// The two triangles of each unit cell of a 4 x 4 vertex grid (id = 4 y + x),
// cut along the diagonal from the lower-left corner: cell (x, y) gives
// triangles 2 (3 y + x) and 2 (3 y + x) + 1.
Polyhedron grid_mesh() {
    std::vector<Triangle> tris;
    for (Id y = 0; y < 3; ++y)
        for (Id x = 0; x < 3; ++x) {
            const Id a = 4 * y + x;
            tris.push_back(qel::facet::triangle_of(a, a + 1, a + 5));
            tris.push_back(qel::facet::triangle_of(a, a + 5, a + 4));
        }
    return mesh(std::move(tris));
}

std::vector<Id> cells(std::initializer_list<std::pair<Id, Id>> xy) {
    std::vector<Id> out;
    for (const auto& [x, y] : xy) {
        out.push_back(2 * (3 * y + x));
        out.push_back(2 * (3 * y + x) + 1);
    }
    return out;
}

}  // namespace

TEST(TriangleComponents, SplitKeepsTheLargestPiece) {
    const Polyhedron p = grid_mesh();
    struct Case {
        const char* what;
        std::vector<Id> a;
        std::vector<Id> b;
        std::vector<Id> a_after;
        std::vector<Id> b_after;
    };
    const std::vector<Case> cases = {
        {"one piece without a pinch stays as it is", cells({{0, 0}, {1, 0}, {1, 1}}), {17},
         cells({{0, 0}, {1, 0}, {1, 1}}), {17}},
        {"of two equal pieces the one with the first triangle stays", cells({{2, 2}, {0, 0}}), {},
         cells({{2, 2}}), cells({{0, 0}})},
        {"the larger piece stays, the rest leaves in the order of a", {16, 0, 1, 3, 17}, {}, {0, 1, 3}, {16, 17}},
        {"two triangles sharing a corner only", {8, 0}, {}, {8}, {0}},
        {"an empty a leaves b alone", {}, {3, 4}, {}, {3, 4}},
        {"a triangle listed twice moves twice", {0, 16, 16, 1}, {}, {0, 1}, {16, 16}},
    };
    for (const Case& c : cases) {
        std::vector<Id> a = c.a, b = c.b;
        triangle_components(p, a, b);
        EXPECT_EQ(a, c.a_after) << c.what;
        EXPECT_EQ(b, c.b_after) << c.what;
    }
    std::vector<Id> a{0, 99}, b;
    EXPECT_THROW(triangle_components(p, a, b), qel::InternalFault);
}

TEST(TriangleComponents, TrianglesAtAPinchOfEitherListLeave) {
    const Polyhedron p = grid_mesh();
    // The ring of cells round the middle one without cell (0, 0): one piece
    // whose border touches itself at vertex 5, where triangles 3 and 6 meet.
    const std::vector<Id> ring = cells({{1, 0}, {2, 0}, {0, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2}});
    EXPECT_EQ(pinch_vertices(p, ring), (std::set<Id>{5}));
    std::vector<Id> a = ring, b;
    triangle_components(p, a, b);
    std::vector<Id> rest = ring;
    std::erase_if(rest, [](Id t) { return t == 3 || t == 6; });
    EXPECT_EQ(a, rest);
    EXPECT_EQ(b, (std::vector<Id>{3, 6}));

    // Vertex 5 pinched in b alone (triangles 0 and 6 meet there): a's
    // triangles 8 and 9 at that vertex move as well.
    a = cells({{1, 1}, {2, 1}});
    b = {0, 6};
    triangle_components(p, a, b);
    EXPECT_EQ(a, (std::vector<Id>{10, 11}));
    EXPECT_EQ(b, (std::vector<Id>{0, 6, 8, 9}));
}

TEST(TriangleComponents, PeelingStopsAfterEightRounds) {
    // A strip over p_i = i and q_i = 100 + i: triangles 2i = (p_i, p_i+1, q_i)
    // and 2i + 1 = (q_i, p_i+1, q_i+1). In b, one triangle touches every p_i by
    // its corner and a second one touches p_0, so p_0 is pinched; each round
    // gives the strip's triangles at the pinch to b, which pinches b at the next p.
    std::vector<Triangle> tris;
    for (Id i = 0; i < 12; ++i) {
        tris.push_back(qel::facet::triangle_of(i, i + 1, 100 + i));
        tris.push_back(qel::facet::triangle_of(100 + i, i + 1, 101 + i));
    }
    std::vector<Id> b;
    tris.push_back({0, 200, 201});
    b.push_back(tris.size() - 1);
    for (Id i = 0; i < 12; ++i) {
        tris.push_back(qel::facet::triangle_of(i, 300 + 2 * i, 301 + 2 * i));
        b.push_back(tris.size() - 1);
    }
    const Polyhedron p = mesh(tris);
    std::vector<Id> a;
    for (Id t = 0; t < 24; ++t) a.push_back(t);
    const std::vector<Id> b_before = b;
    triangle_components(p, a, b);
    // Round 1 takes triangle 0, round k > 1 triangles 2k - 3 and 2k - 2; a ninth
    // round would take 15 and 16.
    std::vector<Id> kept, given = b_before;
    for (Id t = 0; t < 24; ++t) (t < 15 ? given : kept).push_back(t);
    EXPECT_EQ(a, kept);
    EXPECT_EQ(b, given);
}

// The triangulated cube: faces 2i and 2i + 1 are side i (bottom, top, front,
// back, left, right), each face one triangle.
TEST(EdgeIdWalk, FacesAcrossTheEdgesOfASet) {
    Polyhedron p = qel::test::triangulated_cube();
    const EdgeFaces ef = edge_faces(p.faces);
    FaceSet all;
    for (Id f = 0; f < 12; ++f) all.insert(f);
    EXPECT_TRUE(collect_edge_ids(p.faces, ef, all).empty());
    EXPECT_TRUE(collect_edge_ids(p.faces, ef, {}).empty());

    // Face 1 shares all three of its edges with the rest: listed once per edge.
    FaceSet but_one = all;
    but_one.erase(1);
    EXPECT_EQ(collect_edge_ids(p.faces, ef, but_one), (std::vector<Id>{1, 1, 1}));

    // Face 0's neighbours in the order of its uses, and the walk stops anywhere.
    const std::vector<Id> around = collect_edge_ids(p.faces, ef, {0});
    ASSERT_EQ(around.size(), 3u);
    const FaceSet zero{0};
    EdgeIdWalk w = edge_ids_walk(p.faces, ef, zero);
    EXPECT_EQ(edge_ids_next(w), around[0]);
    EXPECT_EQ(edge_ids_next(w), around[1]);
    EXPECT_EQ(edge_ids_next(w), around[2]);
    EXPECT_EQ(edge_ids_next(w), std::nullopt);
    EXPECT_EQ(edge_ids_next(w), std::nullopt);

    // A removed face of the set, and an edge the map does not know, give nothing.
    EdgeFaces partial = ef;
    partial.erase(p.faces[0]->loops[0][0].edge);
    EXPECT_EQ(collect_edge_ids(p.faces, partial, zero).size(), 2u);
    remove_face(p, 0);
    EXPECT_TRUE(collect_edge_ids(p.faces, ef, zero).empty());
    EXPECT_THROW(collect_edge_ids(p.faces, ef, {12}), qel::InternalFault);
}

}  // namespace facet_stage_b_triangle_components_test
