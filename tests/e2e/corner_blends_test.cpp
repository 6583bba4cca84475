// A box with rounded edges and ball corners end to end through the C
// interface: its six sides, twelve edge rounds and eight corner balls come out
// as one face each in a valid closed solid, the same text on every run.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../capi/core_api.hpp"
#include "corner_solids.hpp"
#include "mesh_builders.hpp"
#include "step_check.hpp"
#include "stl_builders.hpp"

namespace {

using qel::test::core;
using qel::test::StlTriangle;

// A core box of 40 x 30 x 20 mm grown by 5 mm all round: 50 x 40 x 30 mm, every
// edge and corner rounded with r 5 mm, 16 facets round.
std::vector<StlTriangle> rounded_box_mesh() {
    const auto box = qel::test::rounded_box({2.0, 1.5, 1.0}, {0.5, 0.5, 0.5}, 4, 1);
    return qel::test::stl_triangles(box.vertices, box.triangles);
}

std::string convert(const std::vector<StlTriangle>& tris) {
    EXPECT_EQ(core().load(qel::test::binary_stl(tris, "rounded box")), static_cast<std::int32_t>(tris.size()));
    EXPECT_GT(core().convert(0.05, 1.0, 0x2F), 0);
    return core().step_text();
}

TEST(CornerBlendsEndToEnd, RoundedBoxGivesSidesRoundsAndBalls) {
    const auto tris = rounded_box_mesh();
    const std::string text = convert(tris);
    EXPECT_EQ(convert(tris), text);
    auto count = [&](const std::string& word) {
        std::size_t n = 0;
        for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("=PLANE("), 6u);
    EXPECT_EQ(count("=CYLINDRICAL_SURFACE("), 12u);
    EXPECT_EQ(count("=SPHERICAL_SURFACE("), 8u);
    EXPECT_EQ(count("=ADVANCED_FACE("), 26u);
    if (!qel::test::step_check_available()) return;
    const auto report = qel::test::step_check(text);
    EXPECT_TRUE(report.read) << report.output;
    EXPECT_EQ(report.solids, 1);
    EXPECT_TRUE(report.valid);
    EXPECT_TRUE(report.closed) << report.free_edges << " free edges";
    // The exact faces pass through the mesh's nodes, so the solid holds more
    // than the facets: it is the core box swept by a ball of 5 mm.
    const double pi = 3.14159265358979323846, x = 40, y = 30, z = 20, r = 5;
    const double ideal = x * y * z + 2 * r * (x * y + y * z + z * x) + pi * r * r * (x + y + z) + 4 * pi * r * r * r / 3;
    EXPECT_NEAR(report.volume, ideal, 1e-3 * ideal);
    EXPECT_GT(report.volume, qel::test::stl_volume(tris));
}

}  // namespace
