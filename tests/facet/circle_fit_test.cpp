#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "qel/facet/geometry/circle_fit.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_circle_fit_test {

using namespace qel::facet;
using qel::step::Vec2;
using qel::step::Vec3;

namespace {

std::vector<Vec2> arc(Vec2 c, double r, double a0, double a1, int n, double noise = 0) {
    std::vector<Vec2> out;
    for (int i = 0; i < n; ++i) {
        const double a = a0 + (a1 - a0) * i / (n - 1);
        const double rr = r + noise * std::sin(37.0 * i);
        out.push_back({c[0] + rr * std::cos(a), c[1] + rr * std::sin(a)});
    }
    return out;
}

}  // namespace

TEST(CircleFit, AlgebraicFitOfExactAndDegeneratePoints) {
    const auto c = fit_circle_kasa(std::vector<Vec2>{{1, 0}, {0, 1}, {-1, 0}});
    ASSERT_TRUE(c);
    EXPECT_NEAR(c->center[0], 0, 1e-12);
    EXPECT_NEAR(c->center[1], 0, 1e-12);
    EXPECT_NEAR(c->r, 1, 1e-12);
    EXPECT_EQ(fit_circle_kasa(std::vector<Vec2>{{0, 0}, {1, 1}, {2, 2}}), std::nullopt);
    EXPECT_EQ(fit_circle_kasa(std::vector<Vec2>{{0, 0}, {1, 1}}), std::nullopt);
    EXPECT_EQ(fit_circle(std::vector<Vec2>{}), std::nullopt);
}

TEST(CircleFit, GeometricFitOfANoisyShortArc) {
    const auto pts = arc({3, -2}, 5, 0.2, 1.1, 60, 0.002);
    const auto c = fit_circle(pts);
    const auto k = fit_circle_kasa(pts);
    ASSERT_TRUE(c && k);
    EXPECT_NEAR(c->r, 5, 0.02);
    EXPECT_NEAR(c->center[0], 3, 0.03);
    EXPECT_NEAR(c->center[1], -2, 0.03);
    // The geometric fit has the smaller sum of squared radial residuals.
    auto residual = [&](const Circle2& f) {
        double sum = 0;
        for (const Vec2& p : pts) {
            const double d = std::hypot(p[0] - f.center[0], p[1] - f.center[1]) - f.r;
            sum += d * d;
        }
        return sum;
    };
    EXPECT_LE(residual(*c), residual(*k));
}

TEST(CircleFit, LongListsAreThinnedByAFixedStride) {
    // Only the points at positions 0, s, 2s, ... lie on the unit circle; the rest
    // on a circle of radius 5. The fit must see the first set alone.
    for (const auto& [n, stride] : {std::pair{1000, 3}, std::pair{800, 2}}) {
        std::vector<Vec2> pts;
        for (int i = 0; i < n; ++i) {
            const double a = 0.37 * i;
            const double r = i % stride == 0 ? 1.0 : 5.0;
            pts.push_back({r * std::cos(a), r * std::sin(a)});
        }
        const auto c = fit_circle(pts);
        ASSERT_TRUE(c);
        EXPECT_NEAR(c->r, 1.0, 1e-9) << n;
        // A caller that keeps only every circle_fit_stride-th point gets the same circle, bit for bit.
        ASSERT_EQ(circle_fit_stride(pts.size()), static_cast<std::size_t>(stride));
        std::vector<Vec2> kept;
        for (std::size_t i = 0; i < pts.size(); i += circle_fit_stride(pts.size()))
            kept.push_back(pts[i]);
        const auto k = fit_circle(kept);
        ASSERT_TRUE(k);
        EXPECT_EQ(k->r, c->r);
        EXPECT_EQ(k->center, c->center);
    }
    EXPECT_EQ(circle_fit_stride(400), 1u);
    EXPECT_EQ(circle_fit_stride(401), 2u);
}

TEST(ConeCircleFit, RecoversRadiusAndSlope) {
    std::vector<Vec3> pts;
    for (int i = 0; i < 200; ++i) {
        const double h = -1 + 0.02 * i;
        const double a = 0.7 * i;
        const double r = 2 + 0.5 * (h - 0.5);
        pts.push_back({1 + r * std::cos(a), -1 + r * std::sin(a), h});
    }
    const auto c = fit_cone_circle(pts, 0.5);
    ASSERT_TRUE(c);
    EXPECT_NEAR(c->k, 0.5, 1e-9);
    EXPECT_NEAR(c->r0, 2.0, 1e-9);
    EXPECT_NEAR(c->center[0], 1.0, 1e-9);
    EXPECT_NEAR(c->center[1], -1.0, 1e-9);
    EXPECT_EQ(fit_cone_circle(std::vector<Vec3>{{0, 0, 0}, {1, 1, 1}}, 0), std::nullopt);
}

// The corners of three narrow facets of a cone strip: two short arcs at two
// heights. Fitting a circle to them without the heights starts far off; the
// fit must still find the cone.
TEST(ConeCircleFit, NarrowConeStripCorners) {
    for (const int around : {64, 128}) {
        SCOPED_TRACE(around);
        std::vector<Vec3> pts;
        for (int i = 0; i < 4; ++i) {
            const double a = 0.3 + 2 * std::numbers::pi * i / around;
            for (const double h : {0.0, 1.0}) {
                const double r = 0.7 - 0.2 * h;
                pts.push_back({0.3 + r * std::cos(a), -0.2 + r * std::sin(a), h});
            }
        }
        const auto c = fit_cone_circle(pts, 0.5);
        ASSERT_TRUE(c);
        EXPECT_NEAR(c->k, -0.2, 1e-9);
        EXPECT_NEAR(c->r0, 0.6, 1e-9);
        EXPECT_NEAR(c->center[0], 0.3, 1e-9);
        EXPECT_NEAR(c->center[1], -0.2, 1e-9);
    }
}

namespace {

std::vector<Vec3> torus_points(const Vec3& c, double major, double minor) {
    // Axis z; points spread over the whole torus.
    std::vector<Vec3> pts;
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 8; ++j) {
            const double u = 2 * std::numbers::pi * i / 12 + 0.1, v = 2 * std::numbers::pi * j / 8 + 0.2;
            const double rho = major + minor * std::cos(v);
            pts.push_back({c[0] + rho * std::cos(u), c[1] + rho * std::sin(u), c[2] + minor * std::sin(v)});
        }
    return pts;
}

}  // namespace

TEST(RefineAxis, ExactTorusStaysPut) {
    const auto pts = torus_points({1, 2, 3}, 4, 1);
    Vec3 c{1, 2, 3}, a{0, 0, 1};
    const TorusFit f = refine_axis(pts, c, a, 4, 1);
    EXPECT_NEAR(f.major, 4, 1e-12);
    EXPECT_NEAR(f.minor, 1, 1e-12);
    EXPECT_NEAR(f.center[0], 1, 1e-12);
    EXPECT_NEAR(f.axis[2], 1, 1e-12);
    EXPECT_EQ(c, f.center);
    EXPECT_EQ(a, f.axis);
}

TEST(RefineAxis, ConvergesFromAPerturbedStartAndWritesBack) {
    const auto pts = torus_points({1, 2, 3}, 4, 1);
    Vec3 c{1.1, 1.9, 3.05}, a = qel::step::normalized({0.05, -0.03, 1});
    const TorusFit f = refine_axis(pts, c, a, 3.8, -1.2);
    EXPECT_NEAR(f.major, 4, 1e-6);
    EXPECT_NEAR(f.minor, 1, 1e-6);
    EXPECT_NEAR(f.center[0], 1, 1e-6);
    EXPECT_NEAR(f.center[1], 2, 1e-6);
    EXPECT_NEAR(f.center[2], 3, 1e-6);
    EXPECT_NEAR(std::fabs(f.axis[2]), 1, 1e-9);
    EXPECT_EQ(c, f.center);
    EXPECT_EQ(a, f.axis);
}

}  // namespace facet_circle_fit_test
