// A box with rounded edges and ball corners end to end through the C
// interface: its six sides, twelve edge rounds and eight corner balls come out
// as one face each in a valid closed solid, the same text on every run.
#include <gtest/gtest.h>

#include <algorithm>
#include <numbers>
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

// 50 x 40 x 30 mm, every edge and corner rounded with r 5 mm, 16 facets round.
std::vector<StlTriangle> rounded_box_mesh() {
    const auto box = qel::test::rounded_box({2.0, 1.5, 1.0}, {0.5, 0.5, 0.5}, 4, 1);
    qel::test::FacetMesh mesh;
    mesh.vertices = box.vertices;
    for (const auto& t : box.triangles) mesh.triangles.push_back({t[0], t[1], t[2]});
    return qel::test::stl_triangles(mesh);
}

double mesh_volume(const std::vector<StlTriangle>& tris) {
    double v = 0;
    for (const auto& t : tris) {
        const qel::step::Vec3 a{t.p1[0], t.p1[1], t.p1[2]}, b{t.p2[0], t.p2[1], t.p2[2]},
            c{t.p3[0], t.p3[1], t.p3[2]};
        v += qel::step::dot(a, qel::step::cross(b, c));
    }
    return v / 6;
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
    // The mesh is inscribed in the rounds (4 facets a quarter turn) and holds
    // about 0.1 % less than the rounded box, which the exact rounds give back:
    // half extents 20, 15 and 10 mm, rounds of 5 mm.
    const double a = 20, b = 15, c = 10, r = 5, pi = std::numbers::pi;
    const double box = 8 * a * b * c + 8 * r * (a * b + b * c + c * a) + 2 * pi * r * r * (a + b + c) +
                       4.0 / 3.0 * pi * r * r * r;
    EXPECT_NEAR(report.volume, box, 1e-4 * box);
    const double mesh = mesh_volume(tris);
    EXPECT_GT(report.volume, mesh);
}

}  // namespace
