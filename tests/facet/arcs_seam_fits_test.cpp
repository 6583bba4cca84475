#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "qel/facet/arcs/seam_fits.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "vec_expect.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_arcs_seam_fits_test {

namespace {

using namespace qel::facet;
using namespace qel::step;
using std::numbers::pi;

constexpr double tol = 0.01;

// Nodes on a circle about the z axis at height z, from angle a0 to a1.
std::vector<Vec3> ring_nodes(double r, double z, double a0, double a1, int n, double wobble = 0) {
    std::vector<Vec3> nodes;
    for (int i = 0; i <= n; ++i) {
        const double a = a0 + (a1 - a0) * i / n;
        const double rr = r + (i % 2 ? wobble : -wobble);
        nodes.push_back({rr * std::cos(a), rr * std::sin(a), z});
    }
    return nodes;
}

TEST(ArcsSeamFits, ACylinderMeetsAPerpendicularPlane) {
    const Cylinder shaft{{0, 0, -3}, {0, 0, 1}, 5};
    const Plane face{{1, 2, 4}, {0, 0, -1}};
    const auto nodes = ring_nodes(5, 4, 0, pi / 2, 8, 0.2 * tol);
    const auto candidates = circle_candidates(shaft, face, nodes, tol);
    ASSERT_TRUE(candidates[0]);
    expect_near(candidates[0]->center, {0, 0, 4}, 1e-12);
    EXPECT_EQ(candidates[0]->r, 5);
    const auto circle = accepted_circle(shaft, face, nodes, tol);
    ASSERT_TRUE(circle);
    EXPECT_EQ(circle->r, 5);
    // Plane first: the same circle.
    const auto swapped = circle_candidates(face, shaft, nodes, tol);
    ASSERT_TRUE(swapped[0]);
    expect_near(swapped[0]->center, {0, 0, 4}, 1e-12);
    // A plane across the axis meets no line with it.
    EXPECT_FALSE(seam_line(shaft, face, {nodes.data(), 3}, tol));
}

TEST(ArcsSeamFits, AConeMeetsACoaxialCylinder) {
    // The cone's radius 4 + 0.5 z reaches the cylinder's 6 at z = 4.
    const Cone cone{{0, 0, 0}, {0, 0, 1}, 4, 0.5};
    const Cylinder wall{{0, 0, 10}, {0, 0, 1}, 6};
    const auto nodes = ring_nodes(6, 4, 0, pi, 12);
    const auto c = circle_candidates(cone, wall, nodes, tol)[0];
    ASSERT_TRUE(c);
    EXPECT_NEAR(c->center[2], 4, 0.1 * tol);
    EXPECT_NEAR(c->r, 6, 0.1 * tol);
    EXPECT_TRUE(accepted_circle(cone, wall, nodes, tol));
    // A cylinder whose axis lies off the cone's by more than tol has no profile.
    EXPECT_FALSE(circle_candidates(cone, Cylinder{{2 * tol, 0, 0}, {0, 0, 1}, 6}, nodes, tol)[0]);
}

TEST(ArcsSeamFits, TorusCircles) {
    // A bend torus about y centred at (10, 0, 0) continued by a tube of radius 2
    // along z through the origin: they meet in the circle about the origin.
    const Torus bend{{10, 0, 0}, {0, 1, 0}, 10, 2};
    const Cylinder tube{{0, 0, -7}, {0, 0, 1}, 2};
    const auto nodes = ring_nodes(2, 0, 0, pi, 10);
    const auto meridian = torus_meridian_circle(bend, nodes);
    ASSERT_TRUE(meridian);
    expect_near(meridian->center, {0, 0, 0}, 1e-12);
    EXPECT_EQ(meridian->r, 2);
    const auto joint = torus_cylinder_circle(bend, tube, nodes, tol);
    ASSERT_TRUE(joint);
    expect_near(joint->center, {0, 0, 0}, 1e-12);
    EXPECT_NEAR(std::abs(joint->axis[2]), 1, 1e-12);
    EXPECT_FALSE(torus_cylinder_circle(tube, bend, nodes, tol));
    EXPECT_FALSE(torus_cylinder_circle(bend, Cylinder{{0, 0, 0}, {0, 0, 1}, 2.001}, nodes, tol));
    const auto candidates = circle_candidates(bend, tube, nodes, tol);
    EXPECT_FALSE(candidates[2]);
    EXPECT_TRUE(candidates[1]);
    EXPECT_TRUE(candidates[3]);
    EXPECT_TRUE(candidates[6]);
    EXPECT_TRUE(accepted_circle(bend, tube, nodes, tol));
}

TEST(ArcsSeamFits, CircleTests) {
    const Cylinder shaft{{0, 0, 0}, {0, 0, 1}, 5};
    const Plane face{{0, 0, 4}, {0, 0, 1}};
    // A circle of radius not above tol.
    const auto tiny = ring_nodes(tol, 4, 0, pi, 4);
    EXPECT_FALSE(circle_accepted(Circle{{0, 0, 4}, {0, 0, 1}, tol}, Cylinder{{0, 0, 0}, {0, 0, 1}, tol}, face, tiny, tol));
    // Nodes farther than 10 tol from the circle.
    const auto far = ring_nodes(5, 4.2, 0, pi, 4);
    EXPECT_FALSE(circle_accepted(Circle{{0, 0, 4}, {0, 0, 1}, 5}, shaft, face, far, tol));

    const Circle c{{0, 0, 4}, {0, 0, 1}, 5};
    struct Case {
        const char* name;
        std::vector<Vec3> nodes;
        bool closed;
        bool want;
    };
    const std::vector<Case> cases{
        {"an open quarter", ring_nodes(5, 4, 0, pi / 2, 6), false, true},
        {"an open run of a full turn", ring_nodes(5, 4, 0, 2 * pi, 24), false, false},
        {"a closed full turn", ring_nodes(5, 4, 0, 2 * pi, 24), true, true},
        {"a closed run turning 2 pi - 0.2", ring_nodes(5, 4, 0, 2 * pi - 0.2, 24), true, false},
        {"a run too long for its turning", {{5, 0, 4}, {5, 0, 9}, {5, 0, 4}, {0, 5, 4}}, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(circle_run_fits(c, k.nodes, k.closed, tol), k.want);
    }
    EXPECT_NEAR(total_turning(Circle{{0, 0, 0}, {0, 0, -1}, 5}, ring_nodes(5, 0, 0, pi / 2, 5)), -pi / 2, 1e-12);
}

TEST(ArcsSeamFits, SeamLines) {
    const std::vector<Vec3> nodes{{0, 0.5 * tol, 0}, {4, 0, -0.5 * tol}, {9, 0, 0}};
    // Two planes at a right angle meet in the x axis.
    const auto line = seam_line(Plane{{0, 0, 0}, {0, 0, 1}}, Plane{{3, 0, 7}, {0, -2, 0}}, nodes, tol);
    ASSERT_TRUE(line);
    EXPECT_NEAR(std::abs(line->dir[0]), 1, 1e-15);
    expect_near(line->point, {0, 0, 0}, 1e-15);
    // At 19 degrees they meet too flat.
    const double a = 19 * pi / 180;
    EXPECT_FALSE(seam_line(Plane{{0, 0, 0}, {0, 0, 1}}, Plane{{0, 0, 0}, {0, -std::sin(a), std::cos(a)}}, nodes, tol));
    const double b = 21 * pi / 180;
    EXPECT_TRUE(seam_line(Plane{{0, 0, 0}, {0, 0, 1}}, Plane{{0, 0, 0}, {0, -std::sin(b), std::cos(b)}}, nodes, tol));
    // A node beyond 10 tol.
    const std::vector<Vec3> off{{0, 0, 0}, {4, 0, 11 * tol}};
    EXPECT_FALSE(seam_line(Plane{{0, 0, 0}, {0, 0, 1}}, Plane{{0, 0, 0}, {0, 1, 0}}, off, tol));
    // A cylinder lying on a plane touches it along a line, either order.
    const Cylinder roll{{0, 3, 2}, {1, 0, 0}, 2};
    const Plane floor{{0, 0, 0}, {0, 0, 1}};
    const std::vector<Vec3> along{{0, 3, 0}, {5, 3, 0.5 * tol}};
    for (const auto& [s, t] : {std::pair<Surface, Surface>{roll, floor}, {floor, roll}}) {
        const auto touch = seam_line(s, t, along, tol);
        ASSERT_TRUE(touch);
        expect_near(touch->point, {0, 3, 0}, 1e-15);
        expect_near(touch->dir, {1, 0, 0}, 1e-15);
    }
    EXPECT_FALSE(seam_line(Cylinder{{0, 3, 2}, {1, 0, 0}, 2.001}, floor, along, tol));
}

TEST(ArcsSeamFits, NoCircleText) {
    const std::vector<Vec3> nodes{{5, 0, 0}, {0, 5.01, 0.02}, {-5, 0, 0.01}};
    EXPECT_EQ(no_circle_text(Plane{}, Plane{}, nodes, tol), "Plane Plane");
    const Cylinder c{{0, 0, 0}, {0, 0, 1}, 5};
    const Plane p{{0, 0, 0}, {0, 0, 1}};
    const std::string text = no_circle_text(p, c, nodes, tol);
    EXPECT_EQ(text.rfind("Plane Cylinder height span 2.00 radius span 1.00 (\u00d7 tol) ", 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - to_text(c).size()), to_text(c));
}

TEST(ArcsSeamFits, SettlingACircle) {
    // On a plane: the centre drops into it; the cylinder beside it takes the circle.
    const Plane top{{0, 0, 4}, {0, 0, 1}};
    const auto on_plane = settle_circle(Circle{{0.001, 0.002, 4.003}, {0, 0, 1}, 5}, top,
                                        Cylinder{{0, 0, 0}, {0, 0, -1}, 5.004}, tol);
    ASSERT_TRUE(on_plane);
    expect_near(on_plane->circle.center, {0.001, 0.002, 4}, 1e-15);
    const auto& cyl = std::get<Cylinder>(on_plane->free_surface);
    EXPECT_EQ(cyl.r, 5);
    EXPECT_EQ(cyl.axis, (Vec3{0, 0, -1}));  // the free surface keeps its orientation
    // A cone beside the plane stays the same cone: its axis keeps its way round,
    // so that its own taper still widens it towards z = 0.
    const Cone flare{{0, 0, 0}, {0, 0, -1}, 5.4, 0.1};
    const auto coned = settle_circle(Circle{{0, 0, 4}, {0, 0, 1}, 5}, top, flare, tol);
    ASSERT_TRUE(coned);
    EXPECT_NEAR(*surface_distance(coned->free_surface, {5.4, 0, 0}), 0, 1e-12);
    EXPECT_NEAR(*surface_distance(coned->free_surface, {4.6, 0, 8}), 0, 1e-12);
    // The same cylinder but 0.2 off the circle's axis strays beyond tol.
    EXPECT_FALSE(settle_circle(Circle{{0.2, 0, 4}, {0, 0, 1}, 5}, top, Cylinder{{0, 0, 0}, {0, 0, 1}, 5}, tol));
    // A plane that is not across the circle settles nothing.
    EXPECT_FALSE(settle_on(Circle{{0, 0, 4}, {0, 0, 1}, 5}, Plane{{0, 0, 4}, {0, 0.1, 1}}));

    // On a torus about its axis: its outer circle at that height; a cylinder
    // around it takes the contact radius.
    const Torus fillet{{0, 0, 0}, {0, 0, 1}, 10, 2};
    const auto on_torus = settle_circle(Circle{{0, 0, 0.001}, {0, 0, 1}, 12.003}, fillet,
                                        Cylinder{{0, 0, 0}, {0, 0, 1}, 12 + 0.4 * tol}, tol);
    ASSERT_TRUE(on_torus);
    EXPECT_NEAR(on_torus->circle.r, 12, 1e-6);
    EXPECT_NEAR(std::get<Cylinder>(on_torus->free_surface).r, 12, 1e-12);
    // Across a bend torus: its meridian circle towards the circle's centre.
    const auto meridian = settle_on(Circle{{0.001, 0, 0}, {0, 0, 1}, 2.001}, Torus{{10, 0, 0}, {0, 1, 0}, 10, 2});
    ASSERT_TRUE(meridian);
    expect_near(meridian->center, {0, 0, 0}, 1e-12);
    EXPECT_EQ(meridian->r, 2);
    expect_near(meridian->axis, {0, 0, 1}, 1e-12);

    // On a sphere: the sphere's circle in that plane; the cylinder of the dome takes it.
    const auto dome = settle_circle(Circle{{0, 0, 3}, {0, 0, 1}, 4.01}, Sphere{{0, 0, 0}, 5},
                                    Cylinder{{0, 0, -6}, {0, 0, 1}, 4 + 0.5 * tol}, tol);
    ASSERT_TRUE(dome);
    EXPECT_EQ(dome->circle.r, 4);
    EXPECT_EQ(std::get<Cylinder>(dome->free_surface).r, 4);
    expect_near(std::get<Cylinder>(dome->free_surface).origin, {0, 0, 3}, 1e-15);
    // A torus whose tube cannot reach the circle's plane takes nothing.
    EXPECT_FALSE(settle_circle(Circle{{0, 0, 3}, {0, 0, 1}, 4}, Sphere{{0, 0, 0}, 5}, Torus{{0, 0, 0}, {0, 0, 1}, 4, 2},
                               tol));
}

}  // namespace

}  // namespace facet_arcs_seam_fits_test
