// Ball node moves: one journaled batch, the Pipe's angular range, the targets'
// geometry and the printed refusal of the face rewrite.
#include <gtest/gtest.h>

#include <cmath>

#include "chain_solids.hpp"
#include "journal_check.hpp"
#include "qel/facet/blends/ball_moves.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "retooth_solids.hpp"
#include "solid_builders.hpp"

namespace qel::facet::ball::facet_blends_ball_moves_test {
namespace {

using step::Vec3;
using test::grid_pair;
using test::grid_vertex;

constexpr unsigned kCols = 4;

BallFrame corner(double r = 1) {
    return {step::Plane{{0, 0, 0}, {0, 0, 1}}, step::Plane{{0, 0, 0}, {1, 0, 0}}, 1, 1, r};
}

// A straight pipe of radius 1 along z with range [0.5, 1.0], and a face on it
// whose four nodes lie at the given angles.
Polyhedron pipe_face(double a0, double a1) {
    Polyhedron p({{std::cos(a0), std::sin(a0), 0}, {std::cos(a1), std::sin(a1), 0}, {std::cos(a1), std::sin(a1), 3},
                  {std::cos(a0), std::sin(a0), 3}});
    step::Pipe pipe;
    pipe.spine = {{0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {0, 0, 3}};
    pipe.r = 1;
    pipe.ref_dir = {1, 0, 0};
    pipe.phi = {0.5, 1.0};
    add_face_from_nodes(p, pipe, {{0, 1, 2, 3}}, {});
    return p;
}

TEST(NodesOntoBallTest, PipeRangeWidensUpToPi) {
    Polyhedron p = pipe_face(0.2, 1.4);
    nodes_onto_ball({{}, 0.01, false, 1}, p, 0, {}, "touching curves");
    const auto& phi = std::get<step::Pipe>(p.faces[0]->surface).phi;
    EXPECT_NEAR(phi[0], 0.199, 1e-9);
    EXPECT_NEAR(phi[1], 1.401, 1e-9);
    EXPECT_EQ(p.journal, nullptr);
    // Nodes 3.5 radians apart would spread it past pi: it stays.
    Polyhedron wide = pipe_face(-1.5, 2.0);
    nodes_onto_ball({{}, 0.01, false, 1}, wide, 0, {}, "touching curves");
    EXPECT_EQ(std::get<step::Pipe>(wide.faces[0]->surface).phi, (step::Vec2{0.5, 1.0}));
}

TEST(NodesOntoBallTest, BatchIsKeptWholeOrNotAtAll) {
    test::JournalCheck check;
    const MoveEnv env{{0, 1}, 0.01, true, 4};
    const Id mid = grid_vertex(kCols, 2, 1);
    {
        Polyhedron p = grid_pair(kCols, 2, 2);
        const std::string out = test::traced_stdout([&] {
            nodes_onto_ball(env, p, 0, {{mid, {2.1, 1, 0}}, {grid_vertex(kCols, 1, 1), {1, 1.1, 0}}}, "crease curves");
        });
        EXPECT_EQ(out, "rolling ball 4: 2 nodes onto the crease curves\n");
        EXPECT_EQ(p.vertices[mid], (Vec3{2.1, 1, 0}));
    }
    {
        // The border node crossing the far side of face 1 breaks its loop.
        Polyhedron p = grid_pair(kCols, 2, 2);
        const Polyhedron before = clone_polyhedron(p);
        const std::string out = test::traced_stdout([&] {
            nodes_onto_ball(env, p, 0, {{grid_vertex(kCols, 1, 1), {1, 1.1, 0}}, {mid, {5, 1, 0}}}, "crease curves");
        });
        EXPECT_NE(out.find("rolling ball 4: crease curves refused: face 1 suspect "), std::string::npos) << out;
        EXPECT_TRUE(test::same_solid(p, before));
        EXPECT_EQ(p.journal, nullptr);
    }
    {
        // A face faulty before the moves does not block them.
        Polyhedron p = grid_pair(kCols, 2, 2);
        p.vertices[grid_vertex(kCols, 3, 0)] = {5, 1, 0};
        ASSERT_TRUE(is_faulty(p, 1, env.tol));
        const std::string out = test::traced_stdout(
            [&] { nodes_onto_ball(env, p, 0, {{grid_vertex(kCols, 1, 1), {1, 1.1, 0}}}, "crease curves"); });
        EXPECT_EQ(out, "rolling ball 4: 1 nodes onto the crease curves\n");
    }
}

TEST(BallTargetsTest, NodeSidesAndContactPoints) {
    Polyhedron p = grid_pair(kCols, 2, 2);
    const step::Surface first = p.faces[1]->surface;
    const step::Surface second = step::Plane{{0, 0, 0}, {1, 0, 0}};
    const NodeFaces map{{10, {0, 1}}, {11, {0, 1, 2}}, {12, {0}}, {13, {0, 2}}};
    add_face(p, step::Face{second, {}, {}}, {});
    const auto sides = node_sides({10, 11, 12, 13}, map, 0, p, first, second);
    ASSERT_EQ(sides.size(), 4u);
    EXPECT_EQ(sides[0], std::optional<std::uint8_t>(0));
    EXPECT_FALSE(sides[1]);
    EXPECT_FALSE(sides[2]);
    EXPECT_EQ(sides[3], std::optional<std::uint8_t>(1));
    EXPECT_EQ(faces_of_nodes({12, 13}, map), (FaceSet{0, 2}));
    // The ball of radius 1 touches the bottom (first side) below its centre.
    Polyhedron q({{1.5, 3, 1.5}});
    const auto pts = contact_points({0, std::nullopt}, corner(), q, {0, 0}, {step::Plane{{0, 0, 0}, {0, 0, 1}}, 1},
                                    {second, 1}, 0, 2);
    ASSERT_TRUE(pts[0]);
    EXPECT_NEAR((*pts[0])[0], 1, 1e-12);
    EXPECT_NEAR((*pts[0])[1], 3, 1e-12);
    EXPECT_NEAR((*pts[0])[2], 0, 1e-12);
    EXPECT_FALSE(pts[1]);
}

TEST(BallTargetsTest, CreasePoint) {
    // From (2, 0, 1) the ball's radius runs along x: no crease with x = 2.
    Vec3 x{2, 0, 1};
    EXPECT_FALSE(crease_point(corner(), x, step::Plane{{2, 0, 0}, {1, 0, 0}}));
    x = {2, 0, 1};
    const auto c = crease_point(corner(), x, step::Plane{{0, 0.5, 0}, {0, 1, 0}});
    ASSERT_TRUE(c);
    EXPECT_NEAR((*c)[1], 0.5, 1e-12);
    EXPECT_NEAR(step::norm(step::sub(*c, {1, 0.5, 1})), 1, 1e-12);
    Polyhedron p({{0, 0, 0}});
    EXPECT_TRUE(crease_moved(p, 0, 0.01, {0.0011, 0, 0}));
    EXPECT_FALSE(crease_moved(p, 0, 0.01, {0.0009, 0, 0}));
    EXPECT_NEAR(crease_shift_um(p.vertices, 0, {0.0025, 0, 0}), 25, 1e-9);
}

TEST(RejectTextTest, PrintedForms) {
    EXPECT_EQ(reject_text({std::nullopt, "no loop"}), "Reject(\"no loop\", None)");
    EXPECT_EQ(reject_text({2, "say \"no\"\n"}), "Reject(\"say \\\"no\\\"\\n\", Some(2))");
    EXPECT_EQ(reject_text({std::nullopt, "x"}, true), "Reject(\n    \"x\",\n    None,\n)");
}

}  // namespace
}  // namespace qel::facet::ball
