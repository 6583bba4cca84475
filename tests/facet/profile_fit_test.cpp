#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "qel/facet/revolve/profile_fit.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_profile_fit_test {

using namespace qel::facet;
using qel::step::Vec2;

namespace {

// n points evenly around the circle (cx, cy, r), the first at angle `from`.
std::vector<Vec2> ring(double cx, double cy, double r, int n, double from = 0, double span = 2 * std::numbers::pi) {
    std::vector<Vec2> out;
    for (int i = 0; i < n; ++i) {
        const double t = from + span * i / n;
        out.push_back({cx + r * std::cos(t), cy + r * std::sin(t)});
    }
    return out;
}

void expect_circle(const Circle2& c, double cx, double cy, double r, double tol) {
    EXPECT_NEAR(c.center[0], cx, tol);
    EXPECT_NEAR(c.center[1], cy, tol);
    EXPECT_NEAR(c.r, r, tol);
}

}  // namespace

TEST(ProfileFit, WithoutPointsTheStartComesBackUnchanged) {
    const Circle2 start{{1.5, -2.0}, 0.75};
    const std::vector<Line2d> lines{{{0, 0}, {1, 0}}, {{0, 0}, {0, 1}}};
    for (const auto mode : {ProfileFitMode::centre_and_radius, ProfileFitMode::centre_only}) {
        const Circle2 none = fit_profile_lsq({}, start, {}, mode);
        EXPECT_EQ(none.center, start.center);
        EXPECT_EQ(none.r, start.r);
        // Lines alone weigh nothing without points.
        const Circle2 lines_only = fit_profile_lsq({}, start, lines, mode);
        EXPECT_EQ(lines_only.center, start.center);
        EXPECT_EQ(lines_only.r, start.r);
    }
}

TEST(ProfileFit, FindsTheRoundTangentToTwoLines) {
    // A fillet of radius 1 in the corner of y = 0 and x = 0: centre (1, 1).
    const auto arc = ring(1, 1, 1, 7, std::numbers::pi, std::numbers::pi / 2);
    const std::vector<Line2d> lines{{{5, 0}, {1, 0}}, {{0, 5}, {0, -1}}};
    expect_circle(fit_profile_lsq(arc, {{1.2, 0.9}, 0.8}, lines, ProfileFitMode::centre_and_radius), 1, 1, 1, 1e-6);

    // Held radius: only the centre moves, and the radius stays bit for bit.
    const Circle2 held = fit_profile_lsq(arc, {{1.3, 0.8}, 1.0}, lines, ProfileFitMode::centre_only);
    EXPECT_EQ(held.r, 1.0);
    expect_circle(held, 1, 1, 1, 1e-6);
}

TEST(ProfileFit, AnExactStartStopsAfterOneStep) {
    const auto pts = ring(2, 3, 1.5, 12);
    const Circle2 c = fit_profile_lsq(pts, {{2, 3}, 1.5}, {}, ProfileFitMode::centre_and_radius);
    expect_circle(c, 2, 3, 1.5, 1e-9);
}

TEST(RoundCircle, RadiusTrialsRunCoarsestFirstAndKeepRepeats) {
    const auto trials = round_radius_trials(2.46);
    const std::vector<double> expected{2.5, 2.45, 2.45, 2.46, 2.46};
    ASSERT_EQ(trials.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(trials[i], expected[i], 1e-12);

    // 0.03: step 0.1 rounds to 0 and 0.05 lies 67 percent off; both are skipped.
    const auto small = round_radius_trials(0.03);
    ASSERT_EQ(small.size(), 3u);
    EXPECT_NEAR(small[0], 0.025, 1e-12);
    EXPECT_NEAR(small[1], 0.03, 1e-12);
    EXPECT_NEAR(small[2], 0.03, 1e-12);
}

TEST(RoundCircle, KeepsTheFirstRadiusWhoseCheckPointsStayWithinTol) {
    // Free radius 2.46 (no lines: the start is the free circle); the check points
    // lie on a circle of radius 2.463 about the same centre.
    const auto fit = ring(0, 0, 2.46, 12);
    const auto check = ring(0, 0, 2.463, 9, 0.1);
    struct Case {
        double tol;
        bool snapped;
        double r;
    };
    for (const Case c : {Case{0.05, true, 2.5}, Case{0.02, true, 2.45}, Case{0.005, true, 2.46},
                         Case{0.002, false, 0}}) {
        SCOPED_TRACE(c.tol);
        const SnappedCircle s = fit_round_circle({{{0, 0}, 2.46}, fit, check, c.tol}, {});
        EXPECT_EQ(s.free.r, 2.46);
        EXPECT_EQ(s.snapped, c.snapped);
        if (c.snapped) expect_circle(s.snap, 0, 0, c.r, 1e-6);
    }
}

TEST(RoundCircle, WithoutCheckPointsTheCoarsestRoundRadiusWins) {
    const auto fit = ring(0, 0, 0.03, 8);
    const SnappedCircle s = fit_round_circle({{{0, 0}, 0.03}, fit, {}, 0.0}, {});
    ASSERT_TRUE(s.snapped);
    EXPECT_NEAR(s.snap.r, 0.025, 1e-12);  // 0.1 rounds to 0, 0.05 is 67 % off
}

TEST(RoundCircle, LinesMakeTheFreeCircleAFit) {
    const auto arc = ring(1.02, 1.02, 1.02, 7, std::numbers::pi, std::numbers::pi / 2);
    const std::vector<Line2d> lines{{{5, 0}, {1, 0}}, {{0, 5}, {0, -1}}};
    // 1.0 (steps 0.1 and 0.05), re-centred against the lines, leaves the arc's
    // middle about 0.009 off; 1.025 about 0.002; 1.02 fits.
    for (const auto& [tol, r] : {std::pair{0.015, 1.0}, std::pair{0.001, 1.02}}) {
        SCOPED_TRACE(tol);
        const SnappedCircle s = fit_round_circle({{{1.1, 0.9}, 0.9}, arc, arc, tol}, lines);
        expect_circle(s.free, 1.02, 1.02, 1.02, 1e-6);
        ASSERT_TRUE(s.snapped);
        EXPECT_NEAR(s.snap.r, r, 1e-12);
    }
}

}  // namespace facet_profile_fit_test
