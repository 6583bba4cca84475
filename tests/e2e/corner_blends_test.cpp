// A box with rounded edges and ball corners end to end through the C
// interface: its six sides, twelve edge rounds and eight corner balls come out
// as one face each in a valid closed solid, the same text on every run, both
// for a mesh whose sides lie on the ideal planes and for the hull of eight
// ball polyhedra, whose sides lie a sagitta inside them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "../capi/core_api.hpp"
#include "corner_solids.hpp"
#include "mesh_builders.hpp"
#include "step_check.hpp"
#include "stl_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace e2e_corner_blends_test {

namespace {

using qel::test::core;
using qel::test::StlTriangle;

// A core box of 40 x 30 x 20 mm grown by 5 mm all round: 50 x 40 x 30 mm, every
// edge and corner rounded with r 5 mm, 16 facets round.
std::vector<StlTriangle> rounded_box_mesh() {
    const auto box = qel::test::rounded_box({2.0, 1.5, 1.0}, {0.5, 0.5, 0.5}, 4, 1);
    return qel::test::stl_triangles(box.vertices, box.triangles);
}

std::string convert(const std::vector<StlTriangle>& tris, std::uint32_t flags = 0x2F) {
    EXPECT_EQ(core().load(qel::test::binary_stl(tris, "rounded box")), static_cast<std::int32_t>(tris.size()));
    EXPECT_GT(core().convert(0.05, 1.0, flags), 0);
    return core().step_text();
}

std::size_t count(const std::string& text, const std::string& word) {
    std::size_t n = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

// Six planes, twelve cylinders and eight balls of r 5 mm in a valid closed
// solid; the solid's volume, or none when the STEP reader is missing.
std::optional<double> expect_sides_rounds_and_balls(const std::string& text) {
    EXPECT_EQ(count(text, "=PLANE("), 6u);
    EXPECT_EQ(count(text, "=CYLINDRICAL_SURFACE("), 12u);
    EXPECT_EQ(count(text, "=SPHERICAL_SURFACE("), 8u);
    for (std::size_t at = text.find("=SPHERICAL_SURFACE("); at != std::string::npos;
         at = text.find("=SPHERICAL_SURFACE(", at + 1))
        EXPECT_EQ(text.substr(text.find(')', at) - 3, 4), ",5.)") << text.substr(at, 40);
    EXPECT_EQ(count(text, "=ADVANCED_FACE("), 26u);
    if (!qel::test::step_check_available()) return std::nullopt;
    const auto report = qel::test::step_check(text);
    EXPECT_TRUE(report.read) << report.output;
    EXPECT_EQ(report.solids, 1);
    EXPECT_TRUE(report.valid);
    EXPECT_TRUE(report.closed) << report.free_edges << " free edges";
    return report.volume;
}

// The core box (x, y, z) swept by a ball of radius r.
double swept_box(double x, double y, double z, double r) {
    const double pi = 3.14159265358979323846;
    return x * y * z + 2 * r * (x * y + y * z + z * x) + pi * r * r * (x + y + z) + 4 * pi * r * r * r / 3;
}

TEST(CornerBlendsEndToEnd, RoundedBoxGivesSidesRoundsAndBalls) {
    const auto tris = rounded_box_mesh();
    const std::string text = convert(tris);
    EXPECT_EQ(convert(tris), text);
    const std::optional<double> volume = expect_sides_rounds_and_balls(text);
    if (!volume) return;
    // The exact faces pass through the mesh's nodes, so the solid holds more
    // than the facets: it is the core box swept by a ball of 5 mm.
    const double ideal = swept_box(40, 30, 20, 5);
    EXPECT_NEAR(*volume, ideal, 1e-6 * ideal);
    EXPECT_GT(*volume, qel::test::stl_volume(tris));
}

// The hull of balls of 64 meridians: every node lies on its corner ball, but
// the flat sides are chords of the balls, a sagitta s = 5 (1 - cos(180/64
// degrees)) = 0.006 mm inside the ideal planes. The rounds are made tangent to
// the sides as fitted, so the solid is the core box shrunk by 2 s each way and
// swept by the 5 mm ball: 0.097 % below the ideal. Each ball touches its sides
// at one point; the short borders of mesh edges the hull has there must go, or
// the seams of the sides with the edge rounds stay chains of mesh edges that
// leave strips 0.006 mm wide between the faces (0.11 % below the ideal).
TEST(CornerBlendsEndToEnd, BallHullGivesSidesRoundsAndBallsTangentToTheChordSides) {
    const auto hull = qel::test::ball_hull_box({2.0, 1.5, 1.0}, 0.5, 64);
    const auto tris = qel::test::stl_triangles(hull.vertices, hull.triangles);
    const double s = 5 * (1 - std::cos(3.14159265358979323846 / 64));
    const double ideal = swept_box(40, 30, 20, 5), shrunk = swept_box(40 - 2 * s, 30 - 2 * s, 20 - 2 * s, 5);
    const std::optional<double> volume = expect_sides_rounds_and_balls(convert(tris, 0x0F));
    if (!volume) return;
    EXPECT_NEAR(*volume, shrunk, 1e-5 * ideal);
    EXPECT_NEAR(*volume, ideal, 1e-3 * ideal);
}

}  // namespace

}  // namespace e2e_corner_blends_test
