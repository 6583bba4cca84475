#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "mesh_builders.hpp"
#include "qel/facet/mesh/feature_lines.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_feature_lines_test {

namespace {

using qel::facet::feature_lines;
using qel::step::Vec3;
using Lines = std::vector<std::vector<std::uint64_t>>;
using Tris = std::vector<std::array<std::uint32_t, 3>>;

TEST(FeatureLines, BoxGivesOneLinePerEdge) {
    const auto box = qel::test::box_mesh({0, 0, 0}, {1, 1, 1});  // 10 mm
    const Lines lines = feature_lines(box.vertices, box.triangles);
    ASSERT_EQ(lines.size(), 12u);
    std::set<std::pair<std::uint64_t, std::uint64_t>> edges;
    for (const auto& line : lines) {
        ASSERT_EQ(line.size(), 2u);
        edges.insert(std::minmax(line[0], line[1]));
        EXPECT_DOUBLE_EQ(qel::step::norm(qel::step::sub(box.vertices[line[0]], box.vertices[line[1]])), 1.0);
    }
    EXPECT_EQ(edges.size(), 12u);
    EXPECT_EQ(feature_lines(box.vertices, box.triangles), lines);
    // A box too small for its edges to count (each under 0.1) gives nothing.
    const auto tiny = qel::test::box_mesh({0, 0, 0}, {0.05, 0.05, 0.05});
    EXPECT_TRUE(feature_lines(tiny.vertices, tiny.triangles).empty());
}

TEST(FeatureLines, HoleRimsAreClosedPolylines) {
    const auto plate = qel::test::plate_with_holes_mesh(1, 32, 2.0, 0.5, 0.5);
    const Lines lines = feature_lines(plate.vertices, plate.triangles);
    // The two rims (longest), then the twelve outer edges.
    ASSERT_EQ(lines.size(), 14u);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(lines[k].size(), 33u);
        EXPECT_EQ(lines[k].front(), lines[k].back());
    }
    for (std::size_t k = 2; k < lines.size(); ++k) EXPECT_NE(lines[k].front(), lines[k].back());
    EXPECT_EQ(feature_lines(plate.vertices, plate.triangles), lines);
}

// Two flat pages of `cells` rectangles each (one row, y from 0 to 1), the left one
// of cell width `left` in z = 0, the right one of cell width `right` turned by
// `angle` degrees about their common hinge, the y axis.
std::pair<std::vector<Vec3>, Tris> book(double angle, double left, double right, int cells) {
    const double a = angle * 3.14159265358979323846 / 180;
    std::vector<Vec3> v;
    for (int i = -cells; i <= cells; ++i) {
        for (double y : {0.0, 1.0}) {
            if (i <= 0) {
                v.push_back({i * left, y, 0});
            } else {
                v.push_back({i * right * std::cos(a), y, i * right * std::sin(a)});
            }
        }
    }
    Tris t;
    for (int i = 0; i < 2 * cells; ++i) {
        const std::uint64_t p = 2 * i;
        t.push_back(qel::facet::triangle_of(p, p + 2, p + 3));
        t.push_back(qel::facet::triangle_of(p, p + 3, p + 1));
    }
    return {v, t};
}

TEST(FeatureLines, CreaseRules) {
    struct Case {
        double angle, left, right;
        int cells;
        bool crease;
        const char* why;
    };
    const Case cases[] = {
        {40, 1, 1, 1, true, "sharp"},
        {25, 1, 1, 3, true, "two smooth regions, flat beside it"},
        {10, 1, 1, 3, false, "one smooth region of equal triangles"},
        {10, 1, 0.2, 3, true, "two smooth regions of six triangles, under 15 degrees"},
        {10, 1, 0.2, 2, false, "regions of four, widths within a factor of 3"},
        {10, 1, 0.05, 2, true, "flat widths differ by more than 3"},
        {0.01, 1, 0.05, 3, false, "flat"},
    };
    for (const Case& c : cases) {
        const auto [v, t] = book(c.angle, c.left, c.right, c.cells);
        const Lines lines = feature_lines(v, t);
        const std::uint64_t hinge0 = 2 * c.cells, hinge1 = hinge0 + 1;
        if (c.crease) {
            EXPECT_EQ(lines, (Lines{{hinge0, hinge1}})) << c.why;
        } else {
            EXPECT_TRUE(lines.empty()) << c.why;
        }
    }
}

TEST(FeatureLines, DegenerateNeighboursAndNonManifoldEdges) {
    // A triangle beside one with no area meets it at 90 degrees.
    const std::vector<Vec3> v = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}, {0.5, 0.5, 1}, {0.5, 0.5, -1}};
    EXPECT_EQ(feature_lines(v, Tris{{0, 1, 2}, {1, 0, 3}}), (Lines{{0, 1}}));
    // Three triangles on one edge: never a crease, although they meet at an angle.
    EXPECT_TRUE(feature_lines(v, Tris{{0, 1, 2}, {1, 0, 4}, {1, 0, 5}}).empty());
}

}  // namespace

}  // namespace facet_feature_lines_test
