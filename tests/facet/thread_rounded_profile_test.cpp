// The rounded thread profile: the ideal trapezoid stands while nine in ten
// samples fit it or the measured points leave it in runs shorter than three;
// longer runs replace it by measured points; flats snap onto coaxial radii;
// and the run and Douglas-Peucker helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "qel/facet/thread/rounded_profile.hpp"
#include "trace_capture.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_thread_rounded_profile_test {

namespace {

using qel::facet::PhasePoint;
using qel::facet::ProfileSegment;

constexpr double P = 1.0;
constexpr double tol = 0.01;  // 200 measured bins of width 0.005

// Crest 1.0 over [-0.1, 0.2], root 0.9 over [0.4, 0.7], straight flanks.
const std::vector<ProfileSegment> ideal{
    {-0.1, 1.0, 0.2, 1.0}, {0.2, 1.0, 0.4, 0.9}, {0.4, 0.9, 0.7, 0.9}, {0.7, 0.9, 0.9, 1.0}};

double ideal_r(double x) { return qel::facet::profile_radius_at(ideal, P, x); }

// Per measured bin three samples at `radius(x)` and one 5 tol below the ideal
// profile, so that a quarter of the samples miss it while every bin's median
// stays on `radius`.
std::vector<PhasePoint> samples(const std::function<double(double)>& radius) {
    std::vector<PhasePoint> s;
    for (int j = 0; j < 200; ++j) {
        const double x = (j + 0.5) / 200;
        for (int k = 0; k < 3; ++k) s.emplace_back(x, radius(x));
        s.emplace_back(x, ideal_r(x) - 5 * tol);
    }
    return s;
}

void expect_closed(const std::vector<ProfileSegment>& p) {
    ASSERT_GE(p.size(), 2u);
    for (std::size_t i = 0; i + 1 < p.size(); ++i) {
        EXPECT_EQ(p[i][2], p[i + 1][0]);
        EXPECT_EQ(p[i][3], p[i + 1][1]);
    }
    EXPECT_EQ(p.back()[2], p.front()[0] + P);
    EXPECT_EQ(p.back()[3], p.front()[1]);
}

TEST(RoundProfileCorners, NinetyPercentOnTheIdealKeepsItWithoutATrace) {
    std::vector<PhasePoint> s;
    for (int j = 0; j < 100; ++j) s.emplace_back(j / 100.0, ideal_r(j / 100.0) + (j < 10 ? 0.05 : 0.0));
    std::vector<ProfileSegment> out;
    const std::string text =
        qel::test::traced([&] { out = qel::facet::round_profile_corners(ideal, s, P, tol, {}); });
    EXPECT_EQ(out, ideal);
    EXPECT_EQ(text, "");
    EXPECT_EQ(qel::facet::round_profile_corners(ideal, {}, P, tol, {}), ideal);
}

TEST(RoundProfileCorners, OneOrTwoOffBinsNeverReplaceTheIdealThreeDo) {
    for (const int bumped : {1, 2, 3, 4}) {
        // The bumped bins sit on the crest, 3 tol below it.
        const auto radius = [&](double x) {
            const int j = static_cast<int>(x * 200);
            return j >= 20 && j < 20 + bumped ? ideal_r(x) - 3 * tol : ideal_r(x);
        };
        std::vector<ProfileSegment> out;
        const std::string text =
            qel::test::traced([&] { out = qel::facet::round_profile_corners(ideal, samples(radius), P, tol, {}); });
        if (bumped < 3) {
            EXPECT_EQ(out, ideal) << bumped;
            continue;
        }
        EXPECT_NE(out, ideal) << bumped;
        expect_closed(out);
        EXPECT_EQ(qel::test::count_of(text, "  rounded corners: "), 1u);
        bool dips = false;  // some point of the new profile is on the dip
        for (const ProfileSegment& s : out) dips = dips || std::abs(s[1] - (1.0 - 3 * tol)) < tol / 2;
        EXPECT_TRUE(dips) << bumped;
    }
}

// A root lifted by 3 tol all along (a measured root) and a crest that the
// samples put 0.4 tol high: the crest flat takes the coaxial radius nearest
// its mean within 2 tol, else the mean.
TEST(RoundProfileCorners, ACrestFlatSnapsToACoaxialRadiusWithinTwoTol) {
    const auto radius = [](double x) {
        const double r = ideal_r(x);
        if (r >= 1.0) return 1.004;
        return r <= 0.9 ? r + 3 * tol : r;
    };
    const std::vector<PhasePoint> s = samples(radius);
    auto crest_radius = [&](const std::vector<double>& coaxial) {
        const auto out = qel::facet::round_profile_corners(ideal, s, P, tol, coaxial);
        expect_closed(out);
        // The longest level segment above the middle of the depth is the crest.
        double best = 0, r = 0;
        for (const ProfileSegment& g : out)
            if (g[1] == g[3] && g[1] > 0.95 && g[2] - g[0] > best) {
                best = g[2] - g[0];
                r = g[1];
            }
        EXPECT_GT(best, 0.2);
        return r;
    };
    const double mean = crest_radius({});
    EXPECT_NEAR(mean, 1.004, tol / 2);
    EXPECT_EQ(crest_radius({0.95, mean + 1.5 * tol, mean - 1.9 * tol}), mean + 1.5 * tol);
    EXPECT_EQ(crest_radius({mean + 2.5 * tol, mean - 2.5 * tol}), mean);
}

TEST(FlagRuns, MaximalRunsOfOneValue) {
    const std::vector<std::uint8_t> f{1, 1, 0, 1, 0, 0, 1};
    using Runs = std::vector<std::pair<std::size_t, std::size_t>>;
    EXPECT_EQ(qel::facet::flag_runs(7, f, 1), (Runs{{0, 2}, {3, 4}, {6, 7}}));
    EXPECT_EQ(qel::facet::flag_runs(7, f, 0), (Runs{{2, 3}, {4, 6}}));
    EXPECT_EQ(qel::facet::flag_runs(5, f, 0), (Runs{{2, 3}, {4, 5}}));
    EXPECT_TRUE(qel::facet::flag_runs(0, f, 1).empty());
}

TEST(SimplifyPolyline, KeepsPointsFartherThanEpsFromTheirChord) {
    // A roof: the apex is kept, the points on its two slopes are not; a second
    // bump right of the apex is kept against the apex's chord.
    const std::vector<PhasePoint> pts{{0, 0}, {1, 1}, {2, 2}, {3, 1}, {3.5, 0.8}, {4, 0}};
    std::vector<bool> keep(pts.size(), false);
    qel::facet::simplify_polyline(pts, 0, pts.size() - 1, 0.2, keep);
    EXPECT_EQ(keep, (std::vector<bool>{false, false, true, false, true, false}));
    std::vector<bool> none(pts.size(), false);
    qel::facet::simplify_polyline(pts, 0, pts.size() - 1, 5.0, none);
    EXPECT_EQ(none, std::vector<bool>(pts.size(), false));
}

}  // namespace

}  // namespace facet_thread_rounded_profile_test
