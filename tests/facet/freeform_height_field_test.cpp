#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>

#include "qel/facet/freeform/height_field_fit.hpp"
#include "qel/step/surface_eval.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_freeform_height_field_test {

using namespace qel::facet;
using qel::step::HeightField;
using qel::step::Vec3;

namespace {

struct Points {
    std::vector<Vec3> points;
    std::vector<double> tolerances;
};

// An n x n grid of vertices over [0, size]^2 with heights z(x, y).
template <class Z>
Points grid(unsigned n, double size, double tol, Z z) {
    Points out;
    for (unsigned i = 0; i < n; ++i)
        for (unsigned j = 0; j < n; ++j) {
            const double x = size * i / (n - 1), y = size * j / (n - 1);
            out.points.push_back({x, y, z(x, y)});
            out.tolerances.push_back(tol);
        }
    return out;
}

double bump(double x, double y) {
    const double sx = std::sin(std::numbers::pi * x / 0.8), sy = std::sin(std::numbers::pi * y / 0.8);
    return 0.05 * sx * sx * sy * sy;
}

std::string captured_fit(const Points& p, std::size_t n_vertices) {
    setenv("QF_TRACE", "", 1);
    testing::internal::CaptureStdout();
    const auto f = fit_height_field(p.points, p.tolerances, n_vertices, {}, {0, 0, 1}, {0, 0, 0}, 1e-9);
    unsetenv("QF_TRACE");
    EXPECT_FALSE(f);
    return testing::internal::GetCapturedStdout();
}

TEST(HeightFieldFit, FlatPointsTakeTheCoarsestGrid) {
    const Points flat = grid(5, 1.0, 1e-6, [](double, double) { return 0.25; });
    const auto f = fit_height_field(flat.points, flat.tolerances, flat.points.size(), {}, {0, 0, 1}, {0, 0, 0}, 0.01);
    ASSERT_TRUE(f);
    const auto& hf = std::get<HeightField>(*f);
    EXPECT_EQ(hf.nu, 4u);
    EXPECT_EQ(hf.nv, 4u);
    for (const double h : hf.h) EXPECT_NEAR(h, 0.25, 1e-6);
    // The rectangle is the points' box grown by 2 % on every side.
    EXPECT_NEAR(hf.u[0], -0.02, 1e-12);
    EXPECT_NEAR(hf.u[1], 1.04, 1e-12);
}

TEST(HeightFieldFit, ABumpTakesTheCoarsestGridThatMeetsItsTolerances) {
    const double tol = 0.001;
    const Points p = grid(16, 0.8, tol, bump);
    const auto f = fit_height_field(p.points, p.tolerances, p.points.size(), {}, {0, 0, 1}, {0, 0, 0}, tol);
    ASSERT_TRUE(f);
    const auto& hf = std::get<HeightField>(*f);
    for (std::size_t i = 0; i < p.points.size(); ++i) {
        const auto st = qel::step::heightfield_st(hf, p.points[i]);
        EXPECT_LE(std::fabs(qel::step::heightfield_height(hf, st[0], st[1]) - p.points[i][2]), tol);
    }
    // Looser tolerances settle on a grid no finer; the bump needs more than 4 x 4.
    EXPECT_GT(hf.nu, 4u);
    EXPECT_LT(hf.nu, 32u);
    Points loose = p;
    for (double& t : loose.tolerances) t = 0.005;
    const auto g = fit_height_field(loose.points, loose.tolerances, p.points.size(), {}, {0, 0, 1}, {0, 0, 0}, tol);
    ASSERT_TRUE(g);
    EXPECT_LE(std::get<HeightField>(*g).nu, hf.nu);
}

TEST(HeightFieldFit, RimPointsMustLieOverThePatch) {
    const double tol = 0.01;
    const Points flat = grid(4, 1.0, tol, [](double, double) { return 0.0; });
    // On the grown rectangle's edge: accepted; just outside it: no grid passes.
    const double edge = -0.02;
    EXPECT_TRUE(fit_height_field(flat.points, flat.tolerances, 16, {{edge, 0.5, 0}}, {0, 0, 1}, {0, 0, 0}, tol));
    EXPECT_FALSE(fit_height_field(flat.points, flat.tolerances, 16, {{edge - 1e-6, 0.5, 0}}, {0, 0, 1}, {0, 0, 0}, tol));
    // Over the patch but more than 4 x tol away from it.
    EXPECT_FALSE(fit_height_field(flat.points, flat.tolerances, 16, {{0.5, 0.5, 0.05}}, {0, 0, 1}, {0, 0, 0}, tol));
}

TEST(HeightFieldFit, NoExtentGivesNothingAndNoTrace) {
    setenv("QF_TRACE", "", 1);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(fit_height_field({}, {}, 0, {}, {0, 0, 1}, {0, 0, 0}, 0.01));
    const std::vector<Vec3> line{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    EXPECT_FALSE(fit_height_field(line, {1, 1, 1}, 3, {}, {0, 0, 1}, {0, 0, 0}, 0.01));
    unsetenv("QF_TRACE");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // A point that is not a number is never met: every grid misses, without a fault.
    const std::vector<Vec3> bad{{0, 0, 0}, {1, 1, 0}, {std::nan(""), 0.5, 0}};
    EXPECT_FALSE(fit_height_field(bad, {1, 1, 1}, 3, {}, {0, 0, 1}, {0, 0, 0}, 0.01));
    // A slanted line has extent both ways and reaches the grids.
    const std::vector<Vec3> slant{{0, 0, 0}, {1, 1, 0}, {2, 2, 0}};
    EXPECT_TRUE(fit_height_field(slant, {1, 1, 1}, 3, {}, {0, 0, 1}, {0, 0, 0}, 0.01));
}

TEST(HeightFieldFit, TheMissLineReportsTheFinestGrid) {
    // A needle no grid can follow within 1e-9; every point a vertex.
    const Points p = grid(9, 1.0, 1e-9, [](double x, double y) { return x == 0.5 && y == 0.5 ? 1.0 : 0.0; });
    const std::string out = captured_fit(p, p.points.size());
    const std::string head = "height field miss: verts 81 samples 0 extent 10.40x10.40 mm worst vertex ";
    const std::string tail = " mm, worst sample over its tolerance -inf mm\n";
    ASSERT_GT(out.size(), head.size() + tail.size());
    EXPECT_EQ(out.substr(0, head.size()), head);
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
}

TEST(HeightFieldFit, VerticesWeighAHundredSamples) {
    // A flat square of vertices at 0 plus a vertex and a sample at the centre
    // with heights 0 and 1: the field there lies near the vertex.
    Points p = grid(5, 1.0, 1.0, [](double, double) { return 0.0; });
    p.points.push_back({0.5, 0.5, 1.0});
    p.tolerances.push_back(1.0);
    const auto f = fit_height_field(p.points, p.tolerances, 25, {}, {0, 0, 1}, {0, 0, 0}, 1.0);
    ASSERT_TRUE(f);
    const auto& hf = std::get<HeightField>(*f);
    const auto st = qel::step::heightfield_st(hf, {0.5, 0.5, 0});
    EXPECT_LT(qel::step::heightfield_height(hf, st[0], st[1]), 0.02);
}

TEST(SolveBanded, SolvesATridiagonalSystem) {
    // A = tridiag(-1, 2, -1), order 4; x = (1, 2, 3, 4) gives rhs (0, 0, 0, 5).
    std::vector<double> band{2, 0, 2, -1, 2, -1, 2, -1};
    const std::vector<double> x = solve_banded(band, {0, 0, 0, 5}, 4, 1);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(x[i], i + 1.0, 1e-12);
}

TEST(SolveBanded, WideBandsMatchTheirDenseSolution) {
    // Bands wide enough that rows are factored four at a time, with orders that
    // leave one to three rows over, against x = 1, 2, 3, ... multiplied out.
    for (const auto& [n, p] : {std::pair<std::size_t, std::size_t>{9, 4}, {23, 7}, {50, 13}, {64, 27}}) {
        const std::size_t w = p + 1;
        std::vector<double> band(n * w, 0.0);
        std::vector<std::vector<double>> dense(n, std::vector<double>(n, 0.0));
        for (std::size_t r = 0; r < n; ++r)
            for (std::size_t c = r >= p ? r - p : 0; c <= r; ++c) {
                const double a = r == c ? 2.0 * static_cast<double>(p) + 1 : std::sin(static_cast<double>(7 * r + 3 * c));
                band[r * w + (r - c)] = a;
                dense[r][c] = dense[c][r] = a;
            }
        std::vector<double> rhs(n, 0.0);
        for (std::size_t r = 0; r < n; ++r)
            for (std::size_t c = 0; c < n; ++c) rhs[r] += dense[r][c] * static_cast<double>(c + 1);
        const std::vector<double> x = solve_banded(band, rhs, n, p);
        for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(x[i], static_cast<double>(i + 1), 1e-9) << n << " " << p << " " << i;
    }
}

}  // namespace

}  // namespace facet_freeform_height_field_test
