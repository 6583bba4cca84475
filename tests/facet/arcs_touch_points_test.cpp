// Plane-ball borders merged into the point where the ball touches the plane:
// which plane and ball pairs touch, and the merge on a rounded box meshed as
// the hull of corner balls, whose flat sides share a short border of mesh edges
// with each ball round the point where they touch.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <variant>

#include "qel/facet/arcs/touch_points.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/geometry/loop_validity.hpp"
#include "corner_solids.hpp"
#include "seam_solids.hpp"
#include "trace_capture.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_arcs_touch_points_test {

namespace {

using qel::facet::Id;
using qel::facet::Polyhedron;
using qel::facet::touch_point;
namespace step = qel::step;

constexpr double kTol = 0.005;

TEST(TouchPoint, OnlyABallTangentWithinTolHasOne) {
    // The plane z = 0 and a ball of radius 1 whose centre stands h above it.
    struct Case {
        const char* name;
        double h;
        bool touches;
    };
    const Case cases[] = {
        {"exactly tangent", 1.0, true},
        {"misses by 0.9 tol", 1.0 + 0.9 * kTol, true},
        {"misses by 1.1 tol", 1.0 + 1.1 * kTol, false},
        {"cuts a circle of radius 0.9 tol", std::sqrt(1 - 0.81 * kTol * kTol), true},
        {"cuts a circle of radius 1.1 tol", std::sqrt(1 - 1.21 * kTol * kTol), false},
        {"cuts a real circle", 0.5, false},
        {"below the plane, tangent", -1.0, true},
    };
    const step::Plane plane{{3, 4, 0}, {0, 0, 2}};
    for (const Case& c : cases) {
        const step::Sphere ball{{1, 2, c.h}, 1.0};
        for (const bool swapped : {false, true}) {
            const auto p = swapped ? touch_point(ball, plane, kTol) : touch_point(plane, ball, kTol);
            ASSERT_EQ(p.has_value(), c.touches) << c.name;
            if (!p) continue;
            EXPECT_DOUBLE_EQ((*p)[0], 1) << c.name;
            EXPECT_DOUBLE_EQ((*p)[1], 2) << c.name;
            EXPECT_NEAR((*p)[2], 0, 1e-15) << c.name;
        }
    }
    // Only a plane with a ball: a tangent cylinder touches along a line.
    EXPECT_FALSE(touch_point(plane, step::Cylinder{{0, 0, 1}, {1, 0, 0}, 1.0}, kTol));
    EXPECT_FALSE(touch_point(step::Sphere{{0, 0, 1}, 1.0}, step::Sphere{{0, 0, 3}, 1.0}, kTol));
}

// The hull of eight ball polyhedra of radius 0.5 (`segments` meridians) round
// the core box (1, 0.75, 0.5) as an exporter meshes a rounded box: its flat
// sides are chords, a sagitta s inside the ideal planes, and meet each corner
// ball along a quarter ring of mesh edges at radius 0.5 sin(180 / segments
// degrees) round the point where the side's plane touches the ball. The faces
// carry the surfaces as the fits leave them: planes through the chord sides and
// rounds of radius 0.5 + `grow` tangent to them (core box shrunk by s).
Polyhedron ball_hull(unsigned segments, double grow) {
    const double r = 0.5, s = r * (1 - std::cos(3.14159265358979323846 / segments));
    const qel::test::BallHull hull = qel::test::ball_hull_box({1, 0.75, 0.5}, r, segments);
    std::vector<step::Surface> surfaces = qel::test::box_surfaces({1 - s, 0.75 - s, 0.5 - s}, {r, r, r});
    for (step::Surface& surface : surfaces)
        if (auto* ball = std::get_if<step::Sphere>(&surface)) ball->r += grow;
    return qel::test::labelled_solid(hull.vertices, hull.triangles, hull.labels, surfaces);
}

bool plane_meets_ball(const Polyhedron& p) {
    const qel::facet::EdgeFaces map = qel::facet::edge_faces(p.faces);
    for (const auto& [e, uses] : map) {
        bool plane = false, ball = false;
        for (const auto& u : uses) {
            plane |= std::holds_alternative<step::Plane>(p.faces[u.face]->surface);
            ball |= std::holds_alternative<step::Sphere>(p.faces[u.face]->surface);
        }
        if (plane && ball) return true;
    }
    return false;
}

TEST(MergeTouchBorders, EveryPlaneBallBorderBecomesTheTouchPoint) {
    Polyhedron p = ball_hull(32, 0);
    ASSERT_TRUE(plane_meets_ball(p));
    std::uint64_t merged = 0;
    const std::string out = qel::test::traced([&] { merged = qel::facet::merge_touch_borders(p, kTol); });
    // The top and the bottom side at each of the eight corners (the other sides
    // meet the balls at a single node of the mesh already).
    EXPECT_EQ(merged, 8u);
    EXPECT_NE(out.find("arc_seams 5|25 8 edges: merged into the point where they touch"), std::string::npos) << out;
    EXPECT_FALSE(plane_meets_ball(p));
    EXPECT_TRUE(qel::facet::bad_edges(p.faces).empty());
    // The top and the bottom now meet each of their balls at one node, the
    // touch point.
    for (Id side = 4; side < 6; ++side)
        for (Id ball = 18; ball < 26; ++ball) {
            std::vector<Id> common;
            for (const Id v : qel::facet::face_nodes(p, side))
                for (const Id w : qel::facet::face_nodes(p, ball))
                    if (v == w) common.push_back(v);
            const auto c = touch_point(p.faces[side]->surface, p.faces[ball]->surface, kTol);
            if (!c) continue;
            ASSERT_EQ(common.size(), 1u) << side << "|" << ball;
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(p.vertices[common[0]][k], (*c)[k], 1e-12);
        }
    for (Id f = 0; f < p.faces.size(); ++f) {
        if (!p.faces[f]) continue;
        EXPECT_FALSE(qel::facet::check_face_loops(p, f).has_value()) << "face " << f;
    }
}

TEST(MergeTouchBorders, RealCirclesAndFarNodesStay) {
    struct Case {
        const char* name;
        unsigned segments;
        double grow;
    };
    const Case cases[] = {
        // The sides cut the balls in circles of radius 0.1 (10 tol).
        {"a circle of 10 tol", 32, std::sqrt(0.25 + 0.01) - 0.5},
        // The quarter rings lie 0.098 from the touch points, beyond
        // sqrt(2 r tol) = 0.071.
        {"nodes beyond reach", 16, 0},
    };
    for (const Case& c : cases) {
        Polyhedron p = ball_hull(c.segments, c.grow);
        const Polyhedron before = qel::facet::clone_polyhedron(p);
        EXPECT_EQ(qel::facet::merge_touch_borders(p, kTol), 0u) << c.name;
        EXPECT_EQ(p.vertices, before.vertices) << c.name;
        EXPECT_EQ(p.faces, before.faces) << c.name;
    }
}

}  // namespace

}  // namespace facet_arcs_touch_points_test
