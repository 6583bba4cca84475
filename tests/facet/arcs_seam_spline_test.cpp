/*
 * Fits splines to the curve where two surfaces meet and measures how far the result strays from
 * both. Runs of sample points, computed from a known ellipse, circle or straight line, go into
 * fit_seam_spline, and the poles that come back are judged by evaluating the spline rather than by
 * comparing poles with expected values. Other cases give input that must be refused, and the last
 * test calls the point finder directly on a polyline measured by chord length.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "qel/core/fault.hpp"
#include "qel/facet/arcs/seam_spline.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/step/bspline.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_arcs_seam_spline_test {

namespace {

using namespace qel::facet;
using namespace qel::step;
using std::numbers::pi;

constexpr double tol = 0.01;

// A cylinder of radius 10 about z and the plane z = y tan 30 degrees: their seam
// is the ellipse (10 cos t, 10 sin t, 10 sin t tan 30).
const qel::step::Surface cylinder = qel::step::Cylinder{{0, 0, 0}, {0, 0, 1}, 10};
const qel::step::Surface oblique = qel::step::Plane{{0, 0, 0}, {0, -std::sin(pi / 6), std::cos(pi / 6)}};

Vec3 ellipse(double t) { return {10 * std::cos(t), 10 * std::sin(t), 10 * std::sin(t) * std::tan(pi / 6)}; }

// Gives n + 1 points with both ends included. The lift pushes each one straight away from the z
// axis, so its distance from the cylinder is exactly the lift, while its distance from the plane
// changes by at most half of that.
std::vector<Vec3> ellipse_run(double from, double to, int n, double lift = 0) {
    std::vector<Vec3> run;
    for (int i = 0; i <= n; ++i) {
        const Vec3 p = ellipse(from + (to - from) * i / n);
        const Vec3 out = qel::step::normalized({p[0], p[1], 0});
        run.push_back(add(p, scale(out, lift)));
    }
    return run;
}

// Largest distance from either surface over 400 points of the spline.
double worst_offset(const std::vector<Vec3>& poles, const qel::step::Surface& a, const qel::step::Surface& b) {
    double worst = 0;
    for (int i = 0; i <= 400; ++i) {
        // The divisor is a double so that the parameter really steps from 0 to 1; integer division
        // would give 0 until the last point.
        const Vec3 x = qel::step::bspline_point(poles, i / 400.0);
        worst = std::max({worst, *surface_distance(a, x), *surface_distance(b, x)});
    }
    return worst;
}

bool on_seam(const Vec3& x, const qel::step::Surface& a, const qel::step::Surface& b, double within) {
    return *surface_distance(a, x) <= within && *surface_distance(b, x) <= within;
}

TEST(ArcsSeamSpline, FollowsTheSeamOfACylinderAndAnObliquePlane) {
    const auto run = ellipse_run(0, pi / 2, 40);
    const auto poles = fit_seam_spline(cylinder, oblique, run, tol, false);
    ASSERT_TRUE(poles);
    // Less three, these counts are 3, 6, 12, 24 and 48, doubling each time. Which one is reached
    // is left open; the offset below is what has to hold.
    const std::vector<std::size_t> counts{6, 9, 15, 27, 51};
    EXPECT_NE(std::find(counts.begin(), counts.end(), poles->size()), counts.end());
    EXPECT_LE(worst_offset(*poles, cylinder, oblique), 0.03 * tol);
    // The ends are held ten times closer to the surfaces than the points between them.
    EXPECT_TRUE(on_seam(poles->front(), cylinder, oblique, 0.003 * tol));
    EXPECT_TRUE(on_seam(poles->back(), cylinder, oblique, 0.003 * tol));
    // Lying on both surfaces is not enough, since a spline over another stretch of the ellipse
    // would too; this ties its ends to the run's.
    EXPECT_LT(norm(sub(poles->front(), run.front())), tol);
    EXPECT_LT(norm(sub(poles->back(), run.back())), tol);
}

TEST(ArcsSeamSpline, AStraightSeamTakesTheFirstCount) {
    const qel::step::Surface floor = qel::step::Plane{{0, 0, 0}, {0, 0, 1}};
    const qel::step::Surface wall = qel::step::Plane{{0, 0, 0}, {0, 1, 0}};
    // Mesh points a little off the seam line.
    const std::vector<Vec3> run{{0, 0.002, -0.001}, {3, -0.001, 0.002}, {7, 0.001, 0}, {10, 0, 0.001}};
    const auto poles = fit_seam_spline(floor, wall, run, tol, false);
    ASSERT_TRUE(poles);
    EXPECT_EQ(poles->size(), 6u);
    EXPECT_TRUE(on_seam(poles->front(), floor, wall, 0.003 * tol));
    EXPECT_NEAR(poles->back()[0], 10, 0.003);
}

TEST(ArcsSeamSpline, RefusesWhatCannotBeFollowed) {
    const Vec3 p = ellipse(0.3);
    struct Case {
        const char* name;
        std::vector<Vec3> run;
        // Rows that name tol still read the constant 0.01, as this member hides it only within the
        // struct.
        double tol;
    };
    const std::vector<Case> cases{
        {"coincident points", {p, p, p}, tol},
        {"a sample 11 tol off the seam", ellipse_run(0, pi / 2, 40, 11 * tol), tol},
        // A whole turn of the ellipse at a tiny tolerance: even 51 poles stray.
        {"a seam 51 poles cannot follow", ellipse_run(0, 2 * pi, 300), 1e-4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(fit_seam_spline(cylinder, oblique, c.run, c.tol, false));
    }
    // 5 tol off is near enough.
    EXPECT_TRUE(fit_seam_spline(cylinder, oblique, ellipse_run(0, pi / 2, 40, 5 * tol), tol, false));
}

TEST(ArcsSeamSpline, APipeAgainstAPlaneInTheOneSurfaceMode) {
    // All four spine points lie on the z axis, so this is a straight tube of radius 5 and the
    // plane z = 5 cuts it in a circle, of which the run covers a quarter.
    const qel::step::Surface pipe =
        qel::step::Pipe{{{0, 0, -5}, {0, 0, 3}, {0, 0, 11}, {0, 0, 20}}, 5, {1, 0, 0}, false, {0, 2 * pi}, 0, 0, {}};
    const qel::step::Surface top = qel::step::Plane{{0, 0, 5}, {0, 0, 1}};
    std::vector<Vec3> run;
    for (int i = 0; i <= 24; ++i) {
        const double t = pi / 2 * i / 24;
        run.push_back({5 * std::cos(t), 5 * std::sin(t), 5});
    }
    const auto poles = fit_seam_spline(pipe, top, run, tol, true);
    ASSERT_TRUE(poles);
    // The bound here is 0.3 tol, ten times wider than in the two-surface test above.
    EXPECT_LE(worst_offset(*poles, pipe, top), 0.3 * tol);
}

TEST(ArcsSeamSpline, SeamPointsAlongAPolyline) {
    const ChordPolyline line = chord_polyline({{0, 0, 0}, {4, 0, 0}, {4, 6, 0}});
    EXPECT_EQ(line.total, 10);
    const qel::step::Surface floor = qel::step::Plane{{0, 0, 0}, {0, 0, 1}};
    // The same plane as the floor, so a point of the polyline already lies on both and should come
    // back unmoved.
    const qel::step::Surface side = qel::step::Plane{{0, 0, 0}, {0, 0, 1}};
    const SeamContext ctx{&floor, &side, tol, true, 0.3};
    bool failed = false;
    // The chords are 4 and 6 long, so 0.7 of the total is 7: all of the first chord and 3 along
    // the second, at (4, 3, 0).
    const auto q = seam_point_at(0.7, line, ctx, failed);
    ASSERT_TRUE(q);
    EXPECT_FALSE(failed);
    EXPECT_NEAR(norm(sub(*q, {4, 3, 0})), 0, 1e-12);
    // Parallel to the floor and 1 away, which is 100 tol, so no point lies on both.
    const qel::step::Surface far = qel::step::Plane{{0, 0, 1}, {0, 0, 1}};
    const SeamContext off{&floor, &far, tol, true, 0.3};
    EXPECT_FALSE(seam_point_at(0.7, line, off, failed));
    EXPECT_TRUE(failed);
    // A single point has no chord to walk along, which raises a fault instead of setting the flag.
    EXPECT_THROW(seam_point_at(0.5, chord_polyline({{1, 2, 3}}), ctx, failed), qel::InternalFault);
}

}  // namespace

}  // namespace facet_arcs_seam_spline_test
