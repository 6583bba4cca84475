#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "qel/facet/extrude/profile_checks.hpp"
#include "qel/facet/extrude/profile_fit.hpp"
#include "qel/step/bspline.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_extrude_profile_test {

using namespace qel::facet;
using qel::step::Extrusion;
using qel::step::Surface;
using qel::step::Vec2;
using qel::step::Vec3;

namespace {

constexpr double pi = std::numbers::pi;
constexpr Vec3 up{0, 0, 1};

std::vector<Vec3> circle_points(std::size_t n, double r, double z = 0, Vec2 c = {0, 0}) {
    std::vector<Vec3> out;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = 2 * pi * double(i) / double(n);
        out.push_back({c[0] + r * std::cos(t), c[1] + r * std::sin(t), z});
    }
    return out;
}

// A closed wavy profile, r(t) = 2 + 0.3 cos 3t + 0.2 sin 5t, at heights z.
std::vector<Vec3> cam_points(std::size_t n, std::initializer_list<double> zs) {
    std::vector<Vec3> out;
    for (const double z : zs)
        for (std::size_t i = 0; i < n; ++i) {
            const double t = 2 * pi * double(i) / double(n);
            const double r = 2 + 0.3 * std::cos(3 * t) + 0.2 * std::sin(5 * t);
            out.push_back({r * std::cos(t), r * std::sin(t), z});
        }
    return out;
}

struct Screened {
    std::optional<std::uint64_t> k;
    std::string out;
};

Screened screen(const std::vector<Vec3>& profile, bool closed, double tol) {
    testing::internal::CaptureStdout();
    Screened s{screen_extrusion_profile(profile, closed, up, tol, 7, true), {}};
    s.out = testing::internal::GetCapturedStdout();
    return s;
}

std::vector<Vec2> flat(const std::vector<Vec3>& p) {
    std::vector<Vec2> out;
    for (const Vec3& q : p) out.push_back({q[0], q[1]});
    return out;
}

// Points on an arc of radius r about c from angle a0 to a1 (inclusive).
void arc(std::vector<Vec3>& out, Vec2 c, double r, double a0, double a1, std::size_t steps) {
    for (std::size_t i = 0; i <= steps; ++i) {
        const double a = a0 + (a1 - a0) * double(i) / double(steps);
        out.push_back({c[0] + r * std::cos(a), c[1] + r * std::sin(a), 0});
    }
}

}  // namespace

TEST(ExtrusionProfileChecks, RefusalsInTheirOrderWithTheirTraces) {
    const double tol = 0.01;
    struct Case {
        const char* name;
        std::vector<Vec3> profile;
        bool closed;
        const char* trace;  // empty: refused without a trace
    };
    std::vector<Vec3> climbing = cam_points(48, {0});
    climbing[5][2] = 0.03;
    // A rectangle: every corner turns by 90 degrees.
    const std::vector<Vec3> rect{{0, 0, 0}, {4, 0, 0}, {4, 2, 0}, {0, 2, 0}};
    // An open zigzag that turns only at its end points is not refused for corners.
    const std::vector<Case> cases{
        {"three points", {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}}, false, ""},
        {"climbing foot", climbing, true,
         "extrusion along [0.000, 0.000, 1.000]: 7 facets, foot climbs 0.300 mm"},
        {"short", circle_points(8, 0.05), true, "extrusion along [0.000, 0.000, 1.000]: 7 facets, profile "},
        {"rectangle", rect, true, "7 facets, a corner in its profile"},
        {"circle", circle_points(64, 2.0), true, "7 facets, a circle r 20.000 mm"},
    };
    for (const Case& c : cases) {
        const Screened s = screen(c.profile, c.closed, tol);
        EXPECT_FALSE(s.k) << c.name;
        if (std::string(c.trace).empty()) {
            EXPECT_EQ(s.out, "") << c.name;
        } else {
            EXPECT_NE(s.out.find(c.trace), std::string::npos) << c.name << ": " << s.out;
        }
    }
    EXPECT_NE(screen(circle_points(8, 0.05), true, tol).out.find("mm short"), std::string::npos);
}

// A cam foot whose heights carry seeded Gaussian noise, a climb round the
// profile from its first point to its last, one raised point, or a lean of
// the whole foot: noise and a small lean are level, the others are not.
TEST(ExtrusionProfileChecks, FootNoiseBelowTheToleranceIsLevel) {
    const double tol = 0.005;
    struct Case {
        std::size_t points;
        double sigma;  // in tol
        double climb;  // in tol
        double spike;  // one point raised by this many tol
        double lean;   // degrees
        bool level;
    };
    const Case cases[] = {
        {192, 0.0, 0.0, 0, 0, true},     {192, 0.2, 0.0, 0, 0, true},  {96, 0.2, 0.0, 0, 0, true},
        {400, 0.2, 0.0, 0, 0, true},     {192, 0.1, 0.5, 0, 0, true},  {192, 0.2, 0.0, 0, 0.5, true},
        {192, 0.0, 3.0, 0, 0, false},    {192, 0.1, 3.0, 0, 0, false}, {192, 0.0, 0.0, 1.5, 0, false},
        {192, 0.0, 0.0, 0, 2, false},
    };
    for (const Case& c : cases) {
        std::vector<Vec3> foot = cam_points(c.points, {0});
        std::mt19937 engine(5);
        std::normal_distribution<double> noise(0, c.sigma * tol);
        for (std::size_t i = 0; i < foot.size(); ++i)
            foot[i][2] = noise(engine) + c.climb * tol * double(i) / double(foot.size() - 1) +
                         foot[i][0] * std::tan(c.lean * pi / 180);
        foot[7][2] += c.spike * tol;
        const Screened s = screen(foot, true, tol);
        const bool refused_for_foot = s.out.find("foot climbs") != std::string::npos;
        EXPECT_EQ(refused_for_foot, !c.level) << c.points << " points, sigma " << c.sigma << ", climb " << c.climb
                                              << ", spike " << c.spike << ", lean " << c.lean << ": " << s.out;
    }
}

TEST(ExtrusionProfileChecks, CornersOfThirtyDegreesAndOpenEndsPass) {
    const double tol = 0.001;
    // A straight run turns back on itself only where a closed profile closes:
    // the end points of an open profile are never tested.
    std::vector<Vec3> run;
    for (int i = 0; i <= 10; ++i) run.push_back({double(i) * 0.1, 0, 0});
    const Screened open = screen(run, false, tol);
    EXPECT_EQ(open.k, 0u) << open.out;
    EXPECT_NE(screen(run, true, tol).out.find("a corner"), std::string::npos);

    // A turn of exactly 30 degrees at one point is no corner; 31 degrees is.
    for (const auto& [deg, corner] : std::vector<std::pair<double, bool>>{{29.9, false}, {31.0, true}}) {
        std::vector<Vec3> bend;
        for (int i = 0; i <= 10; ++i) bend.push_back({double(i) * 0.1, 0, 0});
        const double a = deg * pi / 180;
        for (int i = 1; i <= 10; ++i) bend.push_back({1 + i * 0.1 * std::cos(a), i * 0.1 * std::sin(a), 0});
        const Screened b = screen(bend, false, tol);
        EXPECT_EQ(b.out.find("a corner") != std::string::npos, corner) << deg << ": " << b.out;
    }
}

TEST(ExtrusionProfileChecks, RadiiWithinFivePercentCountOnce) {
    const double tol = 0.001;
    // Two arcs joined by a straight line; each arc sweeps 90 degrees.
    auto two_arcs = [](double r1, double r2) {
        std::vector<Vec3> p;
        arc(p, {0, 0}, r1, pi, pi / 2, 30);
        p.pop_back();
        for (int i = 0; i < 10; ++i) p.push_back({double(i) * 0.3, r1, 0});
        arc(p, {3.0, r1 - r2}, r2, pi / 2, 0, 30);
        return flat(p);
    };
    EXPECT_EQ(count_profile_radii(two_arcs(2.00, 2.08), false, tol), 1u);
    EXPECT_EQ(count_profile_radii(two_arcs(2.00, 2.20), false, tol), 2u);
    // Straight spans add no radius.
    std::vector<Vec2> line;
    for (int i = 0; i < 20; ++i) line.push_back({double(i), 0});
    EXPECT_EQ(count_profile_radii(line, false, tol), 0u);
    // A circular span of 1e5 tol radius or more is no arc.
    for (const auto& [r, k] : std::vector<std::pair<double, std::uint64_t>>{{0.2, 0}, {0.05, 1}}) {
        std::vector<Vec3> a;
        arc(a, {0, 0}, r, 0, 1, 10);
        EXPECT_EQ(count_profile_radii(flat(a), false, 1e-6), k) << r;
    }

    // The cam's smoothly changing curvature gives many radii.
    const Screened s = screen(cam_points(192, {0}), true, 0.005);
    ASSERT_TRUE(s.k);
    EXPECT_GE(*s.k, 6u);
    EXPECT_NE(s.out.find("7 facets, " + std::to_string(*s.k) + " radii"), std::string::npos) << s.out;
}

TEST(ExtrusionProfileFit, StartCountFollowsProfileLength) {
    // A straight open profile of 2000 tol fits at once with 20 control points,
    // one of 300 tol with 6 (a binary tol keeps the lengths exact).
    const double tol = 1.0 / 1024;
    for (const auto& [length, count] : std::vector<std::pair<double, std::size_t>>{{2000 * tol, 20}, {300 * tol, 6}}) {
        std::vector<Vec3> profile, points;
        for (int i = 0; i <= 32; ++i) profile.push_back({length * i / 32, 0, 0});
        for (int i = 0; i <= 32; ++i) {
            points.push_back({length * i / 32, 0, 0});
            points.push_back({length * i / 32, 0, 0.5});
        }
        const std::optional<Surface> s = fit_extrusion(profile, points, false, up, tol);
        ASSERT_TRUE(s) << length;
        const auto& e = std::get<Extrusion>(*s);
        EXPECT_EQ(e.curve.size(), count) << length;
        EXPECT_FALSE(e.closed);
        // Heights only set the range, widened by tol.
        EXPECT_NEAR(e.h[0], -tol, 1e-12);
        EXPECT_NEAR(e.h[1], 0.5 + tol, 1e-12);
    }
    // Fewer than 12 points in both lists: the cap is below 6, nothing is fitted.
    const std::vector<Vec3> few{{0, 0, 0}, {0.1, 0, 0}, {0.2, 0, 0}, {0.3, 0, 0}, {0.4, 0, 0}};
    EXPECT_FALSE(fit_extrusion(few, few, false, up, 0.001));
}

TEST(ExtrusionProfileFit, FailedCountsGrowByFortyPercent) {
    // A wavy open profile below 600 tol (turns included) that 6 control points
    // cannot follow: the count that fits is one of 8, 11, 15, 21, 29, 40, ...
    const double tol = 0.001;
    std::vector<Vec3> profile;
    for (int i = 0; i <= 200; ++i) {
        const double x = 0.25 * i / 200;
        profile.push_back({x, 0.002 * std::sin(2 * pi * x / 0.05), 0});
    }
    const std::optional<Surface> s = fit_extrusion(profile, profile, false, up, tol);
    ASSERT_TRUE(s);
    const std::size_t m = std::get<Extrusion>(*s).curve.size();
    const std::vector<std::size_t> counts{8, 11, 15, 21, 29, 40, 56, 78};
    EXPECT_NE(std::find(counts.begin(), counts.end(), m), counts.end()) << m;
}

TEST(ExtrusionProfileFit, ClosedFitFollowsTheCamAndTheSeamMovesItsOrigin) {
    const double tol = 0.005;
    const std::vector<Vec3> profile = cam_points(192, {0});
    const std::vector<Vec3> points = cam_points(192, {0, 1.5});
    const std::optional<Surface> s = fit_extrusion(profile, points, true, up, tol);
    ASSERT_TRUE(s);
    const auto& e = std::get<Extrusion>(*s);
    EXPECT_TRUE(e.closed);
    for (std::size_t i = 0; i < 192; i += 7) {
        // Every profile point lies within 0.7 tol of the curve.
        double best = 1e9;
        for (int k = 0; k < 4000; ++k) {
            const Vec3 c = qel::step::extrusion_curve_point(e, k / 4000.0);
            best = std::min(best, std::hypot(c[0] - profile[i][0], c[1] - profile[i][1]));
        }
        EXPECT_LE(best, 0.7 * tol + 1e-4);
    }

    const Vec3 quarter = qel::step::extrusion_curve_point(e, 0.25);
    const std::optional<Surface> moved = fit_extrusion_profile(*s, points, 0.25, e.curve.size(), tol);
    ASSERT_TRUE(moved);
    const auto& m = std::get<Extrusion>(*moved);
    EXPECT_EQ(m.curve.size(), e.curve.size());
    const Vec3 origin = qel::step::extrusion_curve_point(m, 0.0);
    EXPECT_NEAR(origin[0], quarter[0], 2 * tol);
    EXPECT_NEAR(origin[1], quarter[1], 2 * tol);

    // An open profile ignores the seam.
    std::vector<Vec3> line;
    for (int i = 0; i <= 60; ++i) line.push_back({0.005 * i, 0, 0});
    const std::optional<Surface> a = fit_extrusion(line, line, false, up, tol);
    ASSERT_TRUE(a);
    const auto na = std::get<Extrusion>(*a).curve.size();
    EXPECT_EQ(fit_extrusion_profile(*a, line, 0.25, na, tol), fit_extrusion_profile(*a, line, 0.0, na, tol));

    // Another kind of surface, or a surface without control points, gives nothing.
    EXPECT_FALSE(fit_extrusion_profile(Surface{qel::step::Plane{}}, points, 0, 6, tol));
    EXPECT_FALSE(fit_extrusion_profile(Surface{Extrusion{}}, points, 0, 6, tol));
}

// A singular system must never give a curve: without points the normal matrix
// is zero and the elimination divides by zero.
TEST(ExtrusionProfileFit, SingularSystemsGiveNothing) {
    EXPECT_FALSE(fit_profile_bspline({}, {}, 8, true));
    EXPECT_FALSE(fit_profile_bspline({}, {}, 8, false));
    const std::vector<Vec3> curve = cam_points(8, {0});
    const Surface s{Extrusion{curve, true, up, {0, 0}}};
    EXPECT_FALSE(fit_extrusion_profile(s, {}, 0, 8, 0.01));
    // All points at one parameter: whatever comes back has finite control points.
    const std::vector<Vec3> same(30, Vec3{2.5, 0, 0});
    if (const auto fit = fit_extrusion_profile(s, same, 0, 8, 0.01)) {
        for (const Vec3& c : std::get<Extrusion>(*fit).curve) {
            EXPECT_TRUE(std::isfinite(c[0]) && std::isfinite(c[1]) && std::isfinite(c[2]));
        }
    }
}

TEST(ExtrusionProfileFit, TurningAngles) {
    const std::vector<Vec3> q{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 0}};
    EXPECT_EQ(turning_angle(q, 0, false), 0.0);
    EXPECT_EQ(turning_angle(q, 3, false), 0.0);
    EXPECT_NEAR(turning_angle(q, 1, false), pi / 2, 1e-12);
    EXPECT_EQ(turning_angle(q, 2, false), 0.0);  // a zero step next to it
    // Closed: from (1, 1) back to (0, 0), then along x.
    EXPECT_NEAR(turning_angle(q, 0, true), 3 * pi / 4, 1e-12);
}

}  // namespace facet_extrude_profile_test
