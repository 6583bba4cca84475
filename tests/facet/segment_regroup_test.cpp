// Rebuilding faces from pieces of mesh triangles, on flat grids of unit cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "qel/facet/geometry/loop_validity.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/segment/regroup.hpp"
#include "retooth_solids.hpp"
#include "solid_builders.hpp"

namespace qel::facet::facet_segment_regroup_test {
namespace {

using test::grid_pair;
using test::grid_vertex;

constexpr unsigned kCols = 4;
const step::Surface kPlane = step::Plane{{0, 0, 0}, {0, 0, 1}};

Id v(unsigned i, unsigned j) { return grid_vertex(kCols, i, j); }

// The mesh triangles of the cells with column in [x0, x1).
std::vector<Id> columns(unsigned x0, unsigned x1) {
    std::vector<Id> out;
    for (unsigned j = 0; j < 2; ++j)
        for (unsigned i = x0; i < x1; ++i) {
            out.push_back(2 * (j * kCols + i));
            out.push_back(2 * (j * kCols + i) + 1);
        }
    std::sort(out.begin(), out.end());
    return out;
}

// The 4 x 2 grid as one face (id 2) bounded by the given node cycle; `backed`
// closes the solid with a face without triangles (id 3) on the same cycle
// reversed.
Polyhedron one_face(const std::vector<Id>& cycle, bool backed = true) {
    Polyhedron p = grid_pair(kCols, 2, 2);
    remove_face(p, 0);
    remove_face(p, 1);
    p.tris[0].clear();
    p.tris[1].clear();
    add_face_from_nodes(p, kPlane, {cycle}, columns(0, kCols));
    if (backed)
        add_face_from_nodes(p, step::Plane{{0, 0, 0}, {0, 0, -1}}, {{cycle.rbegin(), cycle.rend()}}, {});
    return p;
}

// Long straight sides along y = 0 and y = 2, mesh sides at both ends.
const std::vector<Id> kLongSides{v(0, 0), v(4, 0), v(4, 1), v(4, 2), v(0, 2), v(0, 1)};

std::vector<Id> sorted(std::vector<Id> x) {
    std::sort(x.begin(), x.end());
    return x;
}

void expect_sound(const Polyhedron& p, const std::vector<Id>& faces, std::size_t bad_before) {
    for (Id f : faces) {
        ASSERT_TRUE(p.faces[f]);
        EXPECT_EQ(check_face_loops(p, f), std::nullopt) << f;
        EXPECT_EQ(p.faces[f]->loops.size(), 1u) << f;
    }
    EXPECT_EQ(bad_edges(p.faces).size(), bad_before);
}

TEST(RegroupTest, OnePieceKeepsTheRim) {
    Polyhedron p = grid_pair(kCols, 2, 2);
    p.faces[0]->sense = false;
    const auto loops = p.faces[0]->loops;
    const auto r = regroup_n(p, {0}, {Piece{p.tris[0], kPlane}});
    ASSERT_EQ(std::get<std::vector<Id>>(r), (std::vector<Id>{2}));
    EXPECT_FALSE(p.faces[0]);
    EXPECT_TRUE(p.tris[0].empty());
    EXPECT_EQ(p.faces[2]->loops.size(), 1u);
    EXPECT_EQ(sorted(face_nodes(p, 2)), sorted(loop_nodes(p.edges, loops[0])));
    EXPECT_EQ(p.faces[2]->sense, std::optional<bool>(false));
}

TEST(RegroupTest, SplitInTwoMovesTheBorderAndFollowsPieceOrder) {
    Polyhedron p = grid_pair(kCols, 2, 2);
    const std::size_t bad = bad_edges(p.faces).size();
    const step::Surface raised = step::Plane{{0, 0, 1}, {0, 0, 1}};
    const auto r = split_in_two(p, 0, 1, {Piece{columns(3, 4), raised}, Piece{columns(0, 3), kPlane}});
    const auto [first, second] = std::get<std::pair<Id, Id>>(r);
    EXPECT_EQ(first, 2u);
    EXPECT_EQ(second, 3u);
    EXPECT_EQ(p.faces[2]->surface, raised);
    EXPECT_EQ(p.tris[2], columns(3, 4));
    expect_sound(p, {2, 3}, bad);
    EXPECT_EQ(sorted(face_nodes(p, 2)), sorted({v(3, 0), v(4, 0), v(4, 1), v(4, 2), v(3, 2), v(3, 1)}));
    // The two faces use the new border edges in opposite directions.
    const EdgeFaces map = edge_faces(p.faces);
    const auto uses = edge_uses(map, p.edge_map.at(pair_key(v(3, 0), v(3, 1))));
    ASSERT_EQ(uses.size(), 2u);
    EXPECT_NE(uses[0].forward, uses[1].forward);
}

TEST(RegroupTest, LongRimEdgesSplitAtTheCutEnds) {
    Polyhedron p = one_face(kLongSides);
    const std::size_t bad = bad_edges(p.faces).size();
    const auto r = regroup_n(p, {2}, {Piece{columns(0, 2), kPlane}, Piece{columns(2, 4), kPlane}});
    const auto& ids = std::get<std::vector<Id>>(r);
    expect_sound(p, ids, bad);
    EXPECT_EQ(sorted(face_nodes(p, ids[0])), sorted({v(0, 0), v(2, 0), v(2, 1), v(2, 2), v(0, 2), v(0, 1)}));
    EXPECT_EQ(sorted(face_nodes(p, ids[1])), sorted({v(2, 0), v(4, 0), v(4, 1), v(4, 2), v(2, 2), v(2, 1)}));
}

// Each refusal text, from a fixture that provokes it.
TEST(RegroupTest, Refusals) {
    struct Case {
        const char* text;
        Polyhedron (*model)();
        std::vector<Id> region;
        std::vector<Piece> pieces;
    };
    auto pair = [] { return grid_pair(kCols, 2, 2); };
    auto long_sides = [] { return one_face(kLongSides); };
    auto corners = [] { return one_face({v(0, 0), v(4, 0), v(4, 2), v(0, 2)}); };
    auto open_sides = [] { return one_face(kLongSides, false); };
    auto spline_side = [] {
        Polyhedron p = one_face(kLongSides);
        p.edges[p.edge_map.at(pair_key(v(0, 0), v(4, 0)))].curve = step::Spline{{{0, 0, 0}, {4.0 / 3, 0, 0}, {8.0 / 3, 0, 0}, {4, 0, 0}}};
        return p;
    };
    std::vector<Id> all = columns(0, kCols);
    std::vector<Id> touching;  // two triangles that meet at node (2, 1) only
    std::copy_if(all.begin(), all.end(), std::back_inserter(touching), [](Id t) { return t != 3 && t != 12; });
    const std::vector<Case> cases{
        {"an edge off the pieces", +pair, {0}, {}},
        {"no surface", +pair, {0}, {Piece{columns(0, 2), std::nullopt}}},
        {"a face would be invalid", +pair, {0}, {Piece{columns(0, 2), kPlane}, Piece{{}, kPlane}}},
        // A triangle of the other face borders the region along one side only.
        {"a loop does not close", +pair, {0}, {Piece{columns(0, 2), kPlane}, Piece{{5}, kPlane}}},
        {"a node with two ways on", +long_sides, {2}, {Piece{touching, kPlane}, Piece{{3, 12}, kPlane}}},
        // No rim edge is a mesh side, and none is round.
        {"no straight outer edge on a facet", +corners, {2}, {Piece{all, kPlane}}},
        // The rim edges split at the cut's ends are used once each: one more open edge.
        {"the body would open", +open_sides, {2}, {Piece{columns(0, 2), kPlane}, Piece{columns(2, 4), kPlane}}},
        {"an edge does not split", +spline_side, {2}, {Piece{columns(0, 2), kPlane}, Piece{columns(2, 4), kPlane}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Polyhedron p = c.model();
        const auto r = regroup_n(p, c.region, c.pieces);
        ASSERT_TRUE(std::holds_alternative<std::string>(r));
        EXPECT_EQ(std::get<std::string>(r), c.text);
    }
}

TEST(RegroupTest, SplitInTwoWantsTwoPieces) {
    for (std::size_t n : {1u, 3u}) {
        Polyhedron p = grid_pair(kCols, 2, 2);
        Polyhedron before = clone_polyhedron(p);
        const auto r = split_in_two(p, 0, 1, std::vector<Piece>(n, Piece{columns(0, 2), kPlane}));
        EXPECT_EQ(std::get<std::string>(r), "two pieces");
        EXPECT_TRUE(test::same_solid(p, before));
    }
}

}  // namespace
}  // namespace qel::facet
