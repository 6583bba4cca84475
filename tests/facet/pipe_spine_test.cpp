#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "qel/facet/pipe/pipe_through.hpp"
#include "qel/facet/pipe/spine_fit.hpp"
#include "qel/step/bspline.hpp"
#include "qel/step/surface_eval.hpp"
#include "trace_capture.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_pipe_spine_test {

using namespace qel::facet;
using qel::step::Pipe;
using qel::step::Surface;
using qel::step::Vec3;
using qel::test::traced;

namespace {

constexpr double pi = std::numbers::pi;
constexpr double kR = 0.5;

// Points every `step` along a tube axis: an arm along +x to the bend, a
// quarter circle of radius 3r turning to +y, an arm along +y. The bend's
// corner-free middle lies at about arm + 3r pi / 4 along the chain.
std::vector<Vec3> bent_axis(double arm, double step) {
    std::vector<Vec3> out;
    const double b = 3 * kR;
    for (double s = 0; s < arm; s += step) out.push_back({s, 0, 0});
    const double turn = b * pi / 2;
    for (double s = 0; s < turn; s += step) {
        const double a = s / b;
        out.push_back({arm + b * std::sin(a), b - b * std::cos(a), 0});
    }
    for (double s = 0; s <= arm; s += step) out.push_back({arm + b, b + s, 0});
    return out;
}

// An L of two straight arms meeting at a sharp right angle at (arm, 0, 0).
std::vector<Vec3> sharp_l(double arm, double step) {
    std::vector<Vec3> out;
    for (double s = 0; s < arm; s += step) out.push_back({s, 0, 0});
    for (double s = 0; s <= arm; s += step) out.push_back({arm, s, 0});
    return out;
}

double worst_distance(const Surface& s, const std::vector<Vec3>& pts) {
    const Pipe& p = std::get<Pipe>(s);
    double worst = 0;
    for (const Vec3& q : pts) {
        const auto uv = qel::step::pipe_uv(s, q);
        const Vec3 c = qel::step::bspline_point(p.spine, (*uv)[1]);
        worst = std::max(worst, std::hypot(c[0] - q[0], c[1] - q[1], c[2] - q[2]));
    }
    return worst;
}

}  // namespace

TEST(SpineFit, StraightWeightedChainLiesOnItsSpine) {
    std::vector<Vec3> pts;
    std::vector<double> w;
    for (int i = 0; i <= 40; ++i) {
        pts.push_back({0.1 * i, 0.05 * i, -0.02 * i});
        w.push_back(i);
    }
    const auto spine = fit_spine(pts, &w, kR, 6);
    ASSERT_TRUE(spine);
    ASSERT_EQ(spine->size(), 6u);
    for (const Vec3& p : *spine) {
        // On the line through the origin along (0.1, 0.05, -0.02).
        EXPECT_NEAR(p[1], p[0] * 0.5, 1e-9);
        EXPECT_NEAR(p[2], p[0] * -0.2, 1e-9);
    }
    // The spine reaches beyond both ends of the chain.
    EXPECT_LT(spine->front()[0], 0.0);
    EXPECT_GT(spine->back()[0], 4.0);
    const Surface pipe{Pipe{*spine, kR, {0, 1, 0}, false, {-pi, pi}, 0, 0, {}}};
    EXPECT_LT(worst_distance(pipe, pts), 1e-6);

    const std::vector<double> equal(pts.size(), 1.0);
    EXPECT_FALSE(fit_spine(pts, &equal, kR, 6));
}

TEST(SpineFit, LeastSquaresNeedsEnoughPoints) {
    EXPECT_FALSE(spline_lsq({}, {}, 6));
    // One point and the bending penalty leave the system singular; a second
    // point fixes the straight line that the penalty leaves free.
    const std::vector<Vec3> pts{{0, 0, 0}, {1, 0, 0}};
    const std::vector<double> s{0.2, 0.8};
    EXPECT_FALSE(spline_lsq(std::span(pts).first(1), s, 8));
    EXPECT_TRUE(spline_lsq(pts, s, 8));
    const std::vector<double> s4{0.0, 1.0};
    const auto four = spline_lsq(pts, s4, 4);
    ASSERT_TRUE(four);
    EXPECT_NEAR((*four)[0][0], 0.0, 1e-3);
    EXPECT_NEAR((*four)[3][0], 1.0, 1e-3);
}

TEST(SpineFit, ReferenceDirection) {
    const std::vector<Vec3> along_x{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
    EXPECT_EQ(spine_ref_dir(along_x), (Vec3{0, 1, 0}));
    const std::vector<Vec3> diagonal{{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {3, 3, 0}};
    EXPECT_EQ(spine_ref_dir(diagonal), (Vec3{0, 0, 1}));
    // Runs along x, y, z and x again: the tangents pass every axis and, on the
    // turns between runs, every diagonal candidate.
    std::vector<Vec3> twisting{{0, 0, 0}};
    for (const Vec3& step : {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}, Vec3{1, 0, 0}})
        for (int i = 0; i < 6; ++i) {
            const Vec3& b = twisting.back();
            twisting.push_back({b[0] + step[0], b[1] + step[1], b[2] + step[2]});
        }
    EXPECT_FALSE(spine_ref_dir(twisting));
}

TEST(PipeThrough, BentTubeAxis) {
    const std::vector<Vec3> pts = bent_axis(10 * kR, 0.02);
    std::optional<Surface> pipe;
    const std::string out = traced([&] { pipe = pipe_through(pts, nullptr, kR, 0.01, 0.05); });
    ASSERT_TRUE(pipe) << out;
    const Pipe& p = std::get<Pipe>(*pipe);
    EXPECT_EQ(p.r, kR);
    EXPECT_EQ(p.ref_dir, (Vec3{0, 0, 1}));
    EXPECT_EQ(p.phi, (qel::step::Vec2{-pi, pi}));
    EXPECT_LE(worst_distance(*pipe, pts), 0.01);
    EXPECT_EQ(out.rfind("pipe through: " + std::to_string(pts.size()) + " points, len ", 0), 0u) << out;
    EXPECT_NE(out.find(" mm (on 0.5000)\n"), std::string::npos) << out;

    // A limit nobody meets: nothing, but the trace line is still written.
    std::optional<Surface> none;
    const std::string refused = traced([&] { none = pipe_through(pts, nullptr, kR, 0.0, 1e-9); });
    EXPECT_FALSE(none);
    EXPECT_NE(refused.find("k up to 160"), std::string::npos) << refused;
}

TEST(PipeThrough, StraightWeightedChainStopsAfterOneFit) {
    std::vector<Vec3> pts;
    std::vector<double> w;
    for (int i = 0; i <= 30; ++i) {
        pts.push_back({0.05 * i, 0, 0});
        w.push_back(i);
    }
    std::optional<Surface> pipe;
    const std::string out = traced([&] { pipe = pipe_through(pts, &w, kR, 1e-7, 1e-7); });
    ASSERT_TRUE(pipe) << out;
    EXPECT_NE(out.find(" mm, k up to 4, worst "), std::string::npos) << out;

    // Fewer than 8 clusters and no weights: nothing, and no trace line.
    const std::vector<Vec3> few(pts.begin(), pts.begin() + 5);
    const std::string silent = traced([&] { pipe = pipe_through(few, nullptr, kR, 1, 1); });
    EXPECT_FALSE(pipe);
    EXPECT_EQ(silent, "");
}

TEST(SpineCorners, FlagsPointsNearASharpBendOnly) {
    const double step = 0.02;
    const std::vector<Vec3> l = sharp_l(10 * kR, step);
    std::vector<bool> flags;
    const std::string out = traced([&] { flags = spine_corners(l, nullptr, kR); });
    ASSERT_EQ(flags.size(), l.size());
    std::size_t flagged = 0;
    for (std::size_t i = 0; i < l.size(); ++i) {
        // Chain distance from the bend at (5 r, 0, 0).
        const double along = std::fabs(l[i][0] - 10 * kR) + l[i][1];
        if (along <= kR) {
            EXPECT_TRUE(flags[i]) << i;
        }
        if (along > 2 * kR) {
            EXPECT_FALSE(flags[i]) << i;
        }
        flagged += flags[i];
    }
    EXPECT_GT(flagged, 0u);
    EXPECT_EQ(out.rfind("spine corners: ", 0), 0u);
    EXPECT_NE(out.find(" mm, at [["), std::string::npos) << out;

    // The smooth bend of radius 3 r and a straight chain have no corner.
    const std::vector<Vec3> bent = bent_axis(10 * kR, step);
    for (const bool f : spine_corners(bent, nullptr, kR)) EXPECT_FALSE(f);
    std::vector<Vec3> line;
    for (int i = 0; i < 200; ++i) line.push_back({0, 0, 0.02 * i});
    const std::string straight = traced([&] { flags = spine_corners(line, nullptr, kR); });
    for (const bool f : flags) EXPECT_FALSE(f);
    EXPECT_NE(straight.find(" mm, at []"), std::string::npos) << straight;

    // No order: all false and no trace.
    const std::vector<Vec3> few(line.begin(), line.begin() + 3);
    const std::string silent = traced([&] { flags = spine_corners(few, nullptr, kR); });
    EXPECT_EQ(flags, std::vector<bool>(3, false));
    EXPECT_EQ(silent, "");
}

}  // namespace facet_pipe_spine_test
