/*
 * Builds point rings on straight tubes and checks that refining a pipe's spine poles and radius
 * brings its surface to those points. A shared start pipe can be given a wrong radius or a
 * sideways wobble, and the results are judged by worst residual against tol. Further cases compare
 * full runs with runs allowed to give up early, and pin the objective's value and the JSON text of
 * points by hand-worked numbers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "qel/facet/pipe/pipe_refine.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_pipe_refine_test {

using namespace qel::facet;
using qel::step::Pipe;
using qel::step::Surface;
using qel::step::Vec3;

namespace {

constexpr double pi = std::numbers::pi;

// Points on the surface of a straight tube of radius r about the x axis,
// rings at x = 0.5 .. 3.5.
std::vector<Vec3> tube_points(double r) {
    // Thirteen rings of twelve points, 30 degrees apart.
    std::vector<Vec3> out;
    for (int i = 0; i <= 12; ++i)
        for (int k = 0; k < 12; ++k) {
            const double a = 2 * pi * k / 12;
            out.push_back({0.5 + 0.25 * i, r * std::cos(a), r * std::sin(a)});
        }
    return out;
}

// The six poles run from x = 0 to 4, so the spine reaches 0.5 beyond the point rings at either
// end. The wobble shifts only the two middle poles in y.
Surface straight_pipe(double r, double wobble) {
    std::vector<Vec3> spine;
    for (int i = 0; i < 6; ++i) spine.push_back({0.8 * i, i == 2 || i == 3 ? wobble : 0.0, 0});
    return Surface{Pipe{spine, r, {0, 0, 1}, false, {-pi, pi}, 0, 0, {}}};
}

}  // namespace

// The start radius is 0.025 too large, which is 2.5 tol, and the spine is bent as well, so both
// must be corrected.
TEST(PipeRefinement, TooLargeRadiusComesWithinHalfTol) {
    const double tol = 0.01;
    const std::vector<Vec3> pts = tube_points(0.5);
    const auto fit = refine_pipe(straight_pipe(0.525, 0.02), pts, tol);
    ASSERT_TRUE(fit);
    EXPECT_LE(fit->second, tol / 2);
    const Pipe& p = std::get<Pipe>(fit->first);
    EXPECT_NEAR(p.r, 0.5, tol / 2);
    EXPECT_EQ(p.ref_dir, (Vec3{0, 0, 1}));
    // Residuals are computed afresh from the returned pipe, so the check does not rest on the
    // worst value the fit reports.
    const auto rows = pipe_residuals(p.spine, p.r, p.ref_dir, p.upright, pts);
    ASSERT_TRUE(rows);
    for (const PipeResidual& row : *rows) EXPECT_LE(std::fabs(row.res), tol / 2);
}

TEST(PipeRefinement, AFittingPipeComesBackUnchanged) {
    const std::vector<Vec3> pts = tube_points(0.5);
    const Surface start = straight_pipe(0.5, 0.0);
    const RefinedSpine fit = refine_spine(std::get<Pipe>(start).spine, 0.5, {0, 0, 1}, false, pts, 0.01);
    // Compared exactly, not nearly: a start that already fits must keep its very poles and radius.
    EXPECT_EQ(fit.poles, std::get<Pipe>(start).spine);
    EXPECT_EQ(fit.r, 0.5);
    EXPECT_LT(fit.worst, 1e-9);

    // Radius samples of the input are dropped; the angle range is kept.
    Pipe sampled = std::get<Pipe>(start);
    sampled.nu = sampled.nv = 1;
    sampled.rho = {0.0};
    sampled.phi = {-1, 1};
    const auto out = refine_pipe(Surface{sampled}, pts, 0.01);
    ASSERT_TRUE(out);
    const Pipe& p = std::get<Pipe>(out->first);
    EXPECT_TRUE(p.rho.empty());
    EXPECT_EQ(p.nu, 0u);
    EXPECT_EQ(p.phi, (qel::step::Vec2{-1, 1}));

    // A surface that is not a pipe gives no result.
    EXPECT_FALSE(refine_pipe(Surface{qel::step::Cylinder{{0, 0, 0}, {1, 0, 0}, 0.5}}, pts, 0.01));
}

TEST(PipeRefinement, GivingUpLeavesFitsWithinTolAlone) {
    const double tol = 0.01;
    const std::vector<Vec3> round = tube_points(0.5);
    // An elliptic tube (semi-axes 0.5 and 0.8): no constant-radius pipe comes near it.
    std::vector<Vec3> oval = round;
    // Stretching z by 1.6 turns the radius 0.5 into a semi-axis of 0.8 there, while y keeps 0.5.
    for (Vec3& q : oval) q[2] *= 1.6;
    struct Case {
        const std::vector<Vec3>* points;
        double r;
        double wobble;
    };
    for (const Case& c : {Case{&round, 0.525, 0.02}, Case{&round, 0.5, 0.0}, Case{&oval, 0.5, 0.05}}) {
        const Pipe start = std::get<Pipe>(straight_pipe(c.r, c.wobble));
        const RefinedSpine full = refine_spine(start.spine, start.r, start.ref_dir, false, *c.points, tol);
        // The trailing true lets the run give up early; all other arguments match the full run, so
        // any difference comes from that switch.
        const RefinedSpine quick = refine_spine(start.spine, start.r, start.ref_dir, false, *c.points, tol, true);
        if (full.worst <= tol) {
            // A fit that comes within tol is never cut short.
            EXPECT_EQ(quick.poles, full.poles);
            EXPECT_EQ(quick.r, full.r);
            EXPECT_EQ(quick.worst, full.worst);
            EXPECT_EQ(quick.steps, full.steps);
        } else {
            // Giving up is accepted only while the worst residual is still above 4 tol, and it
            // must save steps.
            EXPECT_GT(quick.worst, 4 * tol);
            EXPECT_LT(quick.steps, full.steps);
        }
    }
}

TEST(PipeRefinement, ObjectiveAddsTheBendingPenalty) {
    const std::vector<Vec3> poles{{0, 0, 0}, {1, 1, 0}, {2, 0, 0}};
    const std::vector<PipeResidual> rows{{0.1, {0, 1, 0}, 0.5}, {0.2, {0, 1, 0}, -1.0}};
    // Residuals 0.25 + 1; second difference (0, -2, 0), squared 4.
    EXPECT_DOUBLE_EQ(pipe_objective(0.5, poles, rows), 1.25 + 2.0);
    // Two poles have no second difference, so only the residual sum 1.25 remains. With three poles
    // the penalty was 0.5 times 4.
    EXPECT_DOUBLE_EQ(pipe_objective(0.5, std::vector<Vec3>(poles.begin(), poles.begin() + 2), rows), 1.25);
}

TEST(PipeRefinement, PointsAsJson) {
    const std::vector<Vec3> pts{{1, 0.5, -2}, {1e-7, 0.1, 123456789.0}};
    // Numbers are written without exponents, even 1e-7, and the list has no enclosing brackets, so
    // no points give an empty string.
    EXPECT_EQ(points_json(pts), "[1,0.5,-2],[0.0000001,0.1,123456789]");
    EXPECT_EQ(points_json({}), "");
}

}  // namespace facet_pipe_refine_test
