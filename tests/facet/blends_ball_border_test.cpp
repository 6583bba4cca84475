// Ball border exchange on flat grids split into a "ball" face (x < 2) and a
// neighbour, with a classifier that names the triangles to move, and the two
// classifiers of the rolling-ball pass.
#include <gtest/gtest.h>

#include <algorithm>

#include "chain_solids.hpp"
#include "qel/facet/blends/ball_border.hpp"
#include "qel/facet/geometry/fillet_services.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "retooth_solids.hpp"
#include "solid_builders.hpp"

namespace qel::facet::ball::facet_blends_ball_border_test {
namespace {

using test::grid_pair;
using test::grid_vertex;

constexpr unsigned kCols = 4;
const step::Surface kPlane = step::Plane{{0, 0, 0}, {0, 0, 1}};
const ExchangeEnv kEnv{0.01, true, 7};

Id v(unsigned i, unsigned j) { return grid_vertex(kCols, i, j); }

Classifier to_ball(std::vector<Id> tris) {
    return [tris](const Polyhedron&, Id t) {
        return std::find(tris.begin(), tris.end(), t) != tris.end() ? kToBall : kUndecided;
    };
}

bool holds(const Polyhedron& p, Id f, Id t) { return std::find(p.tris[f].begin(), p.tris[f].end(), t) != p.tris[f].end(); }

// The 4 x 2 grid as faces 2 (x < 2) and 3, whose loops run along long edges
// except, with `mesh_side`, the side (0,0)-(1,0): nodes (3, 0) and (2, 1) are
// on no loop.
Polyhedron long_edged(bool mesh_side = true) {
    Polyhedron p = grid_pair(kCols, 2, 2);
    const auto left = p.tris[0], right = p.tris[1];
    remove_face(p, 0);
    remove_face(p, 1);
    p.tris[0].clear();
    p.tris[1].clear();
    std::vector<Id> cycle{v(0, 0), v(1, 0), v(2, 0), v(2, 2), v(0, 2)};
    if (!mesh_side) cycle.erase(cycle.begin() + 1);
    add_face_from_nodes(p, kPlane, {cycle}, left);
    add_face_from_nodes(p, kPlane, {{v(2, 0), v(4, 0), v(4, 2), v(2, 2)}}, right);
    return p;
}

TEST(ExchangeBallBorderTest, MisassignedTrianglesChangeSides) {
    Polyhedron p = grid_pair(kCols, 2, 2);
    const auto out = test::traced_stdout([&] {
        const auto r = exchange_ball_border(kEnv, p, 0, 1, to_ball({4, 5}));
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, (std::pair<Id, Id>{2, 3}));
    });
    EXPECT_EQ(out, "rolling ball 7: border with 1: 2 triangles to move\n"
                   "rolling ball 7: border with 1, 2 triangles: Ok([2, 3])\n");
    EXPECT_TRUE(holds(p, 2, 4) && holds(p, 2, 5));
    EXPECT_FALSE(holds(p, 3, 4) || holds(p, 3, 5));
    EXPECT_FALSE(p.faces[0] || p.faces[1]);
}

TEST(ExchangeBallBorderTest, NothingToMoveGivesNone) {
    Polyhedron p = grid_pair(kCols, 2, 2);
    const Polyhedron before = clone_polyhedron(p);
    std::string out = test::traced_stdout([&] { EXPECT_FALSE(exchange_ball_border(kEnv, p, 0, 1, to_ball({}))); });
    EXPECT_EQ(out, "rolling ball 7: border with 1: 0 triangles to move\n");
    // A ball triangle the neighbour's surface does not carry stays.
    p.faces[1]->surface = step::Plane{{0, 0, 1}, {0, 0, 1}};
    const auto away = [](const Polyhedron&, Id t) { return t == 2 ? kToNeighbour : kUndecided; };
    out = test::traced_stdout([&] { EXPECT_FALSE(exchange_ball_border(kEnv, p, 0, 1, away)); });
    EXPECT_EQ(out, "rolling ball 7: border with 1: 0 triangles to move\n");
    p.faces[1]->surface = kPlane;
    EXPECT_TRUE(test::same_solid(p, before));
}

TEST(ExchangeBallBorderTest, LooseEndIsPulledBack) {
    // Moving cell (2, 0) would end the border at (3, 0), on no loop: its
    // triangle 4 goes back and only triangle 5 moves.
    Polyhedron p = long_edged();
    const auto out = test::traced_stdout([&] {
        const auto r = exchange_ball_border(kEnv, p, 2, 3, to_ball({4, 5}));
        ASSERT_TRUE(r);
        EXPECT_TRUE(holds(p, r->first, 5));
        EXPECT_TRUE(holds(p, r->second, 4));
    });
    EXPECT_NE(out.find("border with 3: 1 triangles to move"), std::string::npos) << out;
}

TEST(ExchangeBallBorderTest, RefusedSetFallsBackToItsGroups) {
    // Triangle 20 touches the ball face at node (2, 2) only: with it the ball
    // face would pinch. Cell (2, 0) forms the other group and is taken alone.
    Polyhedron p = grid_pair(kCols, 3, 2);
    const auto out = test::traced_stdout([&] {
        const auto r = exchange_ball_border(kEnv, p, 0, 1, to_ball({4, 5, 20}));
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, (std::pair<Id, Id>{2, 3}));
    });
    EXPECT_EQ(out, "rolling ball 7: border with 1: 3 triangles to move\n"
                   "rolling ball 7: border with 1, 3 triangles: Err(\"a node with two ways on\")\n"
                   "rolling ball 7: border with 1, 2 triangles: Ok([2, 3])\n"
                   "rolling ball 7: border with 1, 1 triangles: Err(\"a node with two ways on\")\n");
    EXPECT_TRUE(holds(p, 2, 4) && holds(p, 2, 5));
    EXPECT_FALSE(holds(p, 2, 20));
    EXPECT_EQ(p.faces.size(), 4u);
}

TEST(ExchangeBallBorderTest, RefusalLeavesTheSolid) {
    // Without a mesh side on the rim the rebuild finds no winding.
    Polyhedron p = long_edged(false);
    const Polyhedron before = clone_polyhedron(p);
    const auto out = test::traced_stdout([&] { EXPECT_FALSE(exchange_ball_border(kEnv, p, 2, 3, to_ball({5}))); });
    EXPECT_NE(out.find("Err(\"no straight outer edge on a facet\")"), std::string::npos) << out;
    EXPECT_TRUE(test::same_solid(p, before));
}

TEST(BallClassifierTest, SideAndCrossingCodes) {
    // Ball of radius 1 in the corner above z = 0 and in front of x = 0; the
    // side face is z = 0, the other side x = 0.
    Polyhedron p({{1.5, 0, 0.1}, {1.6, 1, 0.1}, {1.7, 0, 0.1}, {0.3, 0, 0.3}, {0.3, 1, 0.3}, {0.35, 0, 0.2}});
    p.triangles = {{0, 1, 2}, {3, 4, 5}};
    const step::Surface bottom = step::Plane{{0, 0, 0}, {0, 0, 1}};
    const step::Surface wall = step::Plane{{0, 0, 0}, {1, 0, 0}};
    const SideClassCtx side{{bottom, wall, 1, 1, 1}, bottom, 1, wall, 1};
    EXPECT_EQ(side_face_class(side, p, 0), kToNeighbour);  // beyond the contact line on the bottom
    EXPECT_EQ(side_face_class(side, p, 1), kToBall);       // on the arc between the contacts
    // Crossing face z = 0 at level 0: a corner above the limit goes to the
    // ball, a triangle below it to the face, one without a shared node is undecided.
    CrossClassCtx cross{{0, 3}, bottom, 1, 0.2, 0.001};
    EXPECT_EQ(crossing_face_class(cross, p, 1), kToBall);
    EXPECT_EQ(crossing_face_class(cross, p, 0), kToNeighbour);
    cross.nodes = {};
    EXPECT_EQ(crossing_face_class(cross, p, 0), kUndecided);
    EXPECT_TRUE(triangle_on_surface(0.11, p, 0, bottom));
    EXPECT_FALSE(triangle_on_surface(0.09, p, 0, bottom));
}

}  // namespace
}  // namespace qel::facet::ball
