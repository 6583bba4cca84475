/*
 * Checks the cubic B-spline evaluators, clamped and periodic, and then the extrusion profiles and
 * pipe frames built from such curves. The tests start from four poles, where the curve is a plain
 * Bezier, go on to spans and weights, and end with surfaces. Expected values come from closed-form
 * weights or known end poles, and exact equality is asked for where an end pole must come back
 * unchanged. Calls given a Curve or Surface of another kind must answer nullopt, while too few
 * control points must raise an InternalFault.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>

#include "qel/core/fault.hpp"
#include "qel/step/bspline.hpp"
#include "vec_expect.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace step_bspline_test {

using namespace qel::step;

namespace {

const std::vector<Vec3> bezier{{0, 0, 0}, {1, 2, 0}, {3, 2, 1}, {4, 0, 2}};

}  // namespace

TEST(Bspline, FourPolesGiveTheBezierCurve) {
    EXPECT_EQ(bspline_point(bezier, 0.0), bezier.front());
    EXPECT_EQ(bspline_point(bezier, 1.0), bezier.back());
    // The expected point is the Bernstein sum. At t = 0.5 the weights are 1/8, 3/8, 3/8, 1/8,
    // which gives (2, 1.5, 0.625).
    for (double t : {0.25, 0.5, 0.8}) {
        const double s = 1 - t;
        Vec3 want{0, 0, 0};
        const double w[4] = {s * s * s, 3 * s * s * t, 3 * s * t * t, t * t * t};
        for (int k = 0; k < 4; ++k)
            want = add(want, scale(bezier[k], w[k]));
        expect_near(bspline_point(bezier, t), want, 1e-12);
    }
    // Outside [0, 1] the parameter is clamped to the ends.
    EXPECT_EQ(bspline_point(bezier, -0.5), bezier.front());
    EXPECT_EQ(bspline_point(bezier, 7.0), bezier.back());
}

TEST(Bspline, ClampedBasisSpansAndPartitionOfUnity) {
    // Seven poles make four spans, so t = 0.5 lands on 0.5 * 4 = 2. At t = 1 the product is 4, one
    // past the last span, and must be held at 3 so that the weights fall on poles 3 to 6.
    EXPECT_EQ(bspline_basis(1.0, 7).first, 3u);
    EXPECT_EQ(bspline_basis(0.0, 7).first, 0u);
    EXPECT_EQ(bspline_basis(0.5, 7).first, 2u);
    for (std::size_t n : {4u, 5u, 9u, 12u}) {
        for (double t : {0.0, 0.1, 0.37, 0.5, 0.999, 1.0}) {
            const auto b = bspline_basis(t, n);
            // The weights belong to poles first to first + 3, so a larger first would reach past
            // the list.
            EXPECT_LE(b.first, n - 4);
            EXPECT_NEAR(std::accumulate(b.w.begin(), b.w.end(), 0.0), 1.0, 1e-14);
            for (double w : b.w)
                EXPECT_GE(w, -1e-15);
        }
    }
    // A knot far from the clamped ends: the uniform cubic weights 1/6, 2/3, 1/6, 0.
    const auto mid = bspline_basis(0.5, 9);
    EXPECT_EQ(mid.first, 3u);
    EXPECT_NEAR(mid.w[0], 1.0 / 6, 1e-15);
    EXPECT_NEAR(mid.w[1], 2.0 / 3, 1e-15);
    EXPECT_NEAR(mid.w[2], 1.0 / 6, 1e-15);
    EXPECT_NEAR(mid.w[3], 0.0, 1e-15);
    // Two spans: the clamped knots make the weights at the middle knot 1/4, 1/2, 1/4.
    const auto two = bspline_basis(0.5, 5);
    EXPECT_EQ(two.first, 1u);
    EXPECT_NEAR(two.w[0], 0.25, 1e-15);
    EXPECT_NEAR(two.w[1], 0.5, 1e-15);
    EXPECT_NEAR(two.w[2], 0.25, 1e-15);
    // A NaN parameter raises no fault here; it passes through to the coordinate.
    EXPECT_TRUE(std::isnan(bspline_point(bezier, std::nan(""))[0]));
}

TEST(Bspline, TooFewControlPointsIsAnInternalFault) {
    // Returning std::string copies the text before the caught fault is destroyed at the end of the
    // handler.
    auto message = [](auto&& call) -> std::string {
        try {
            call();
        } catch (const qel::InternalFault& f) {
            return f.what();
        }
        return "no fault";
    };
    // The max in the messages is n - 3: two points give -1 and none give -3, both below min. Three
    // points give 0, still a valid range, so the failure shows up as an index instead.
    EXPECT_EQ(message([] { bspline_basis(0.5, 3); }), "index out of range");
    EXPECT_EQ(message([] { bspline_basis(0.5, 2); }), "min > max, or either was NaN. min = 0, max = -1");
    EXPECT_EQ(message([] { bspline_point(std::vector<Vec3>{}, 0.5); }),
              "min > max, or either was NaN. min = 0, max = -3");
    EXPECT_EQ(message([] { periodic_bspline_basis(0.5, 0); }),
              "attempt to calculate the remainder with a divisor of zero");
    EXPECT_EQ(spline_point(Curve{Line{}}, 0.5), std::nullopt);
    EXPECT_EQ(spline_point(Curve{Spline{bezier}}, 1.0), bezier.back());
}

TEST(Bspline, PeriodicBasisWrapsIndicesAndParameters) {
    // At t = 0 the four poles start one before pole 0, and that index wraps to 4. The curve passes
    // near pole 0, not through it.
    const auto b = periodic_bspline_basis(0.0, 5);
    EXPECT_EQ(b.index, (std::array<std::size_t, 4>{4, 0, 1, 2}));
    EXPECT_NEAR(b.w[0], 1.0 / 6, 1e-15);
    EXPECT_NEAR(b.w[1], 4.0 / 6, 1e-15);
    EXPECT_NEAR(b.w[2], 1.0 / 6, 1e-15);
    EXPECT_EQ(b.w[3], 0.0);
    // These parameters are one period apart. The weights get a tolerance because wrapping -0.1
    // need not give exactly the double 0.9.
    const auto neg = periodic_bspline_basis(-0.1, 5);
    const auto pos = periodic_bspline_basis(0.9, 5);
    EXPECT_EQ(neg.index, pos.index);
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(neg.w[k], pos.w[k], 1e-12);
    // One control point: every index is 0.
    EXPECT_EQ(periodic_bspline_basis(0.3, 1).index, (std::array<std::size_t, 4>{0, 0, 0, 0}));
}

TEST(Bspline, ClosedExtrusionProfileIsPeriodic) {
    Extrusion e{{{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}, {0.5, -0.5, 0}}, true, {0, 0, 1}, {0, 1}};
    const Surface s{e};
    // The sum is (0.5, -0.5) + 4 * (1, 0) + (0, 1) = (4.5, 0.5), and a sixth of it is about (0.75,
    // 0.083).
    const Vec3 want = scale(add(add(e.curve[4], scale(e.curve[0], 4)), e.curve[1]), 1.0 / 6);
    expect_near(*extrusion_curve_point(s, 0.0), want, 1e-12);
    for (double t : {0.0, 0.3, 0.77})
        for (double shift : {1.0, -1.0, 3.0})
            expect_near(*extrusion_curve_point(s, t + shift), *extrusion_curve_point(s, t), 1e-12);
    // The Surface s was built while closed was true, so the changed flag needs a new Surface. An
    // open profile is clamped and starts on its first pole.
    e.closed = false;
    EXPECT_EQ(*extrusion_curve_point(Surface{e}, 0.0), e.curve[0]);
    EXPECT_EQ(extrusion_curve_point(Surface{Plane{}}, 0.0), std::nullopt);
}

TEST(Bspline, PipeSpineTangentAndFrames) {
    Pipe p{{{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {3, 3, 0}, {3, 5, 1}}, 0.5, {0, 0, 1}, false, {0, 6.3}, 0, 0, {}};
    const Surface s{p};
    // At t = 0 the difference is one-sided: spine(1e-6) - spine(0).
    const auto at0 = *pipe_spine_at(s, 0.0);
    expect_near(at0.tangent, normalized(sub(bspline_point(p.spine, 1e-6), p.spine[0])), 1e-9);
    expect_near(at0.point, p.spine[0], 1e-12);
    // Both ways of building the frame must give a right-handed one with a unit x, the ends of the
    // spine included.
    for (bool upright : {false, true}) {
        p.upright = upright;
        for (double t : {0.0, 0.3, 0.6, 1.0}) {
            const Frame f = *pipe_frame(Surface{p}, t);
            expect_near(cross(f.x, f.y), f.z, 1e-9);
            EXPECT_NEAR(norm(f.x), 1.0, 1e-12);
        }
    }
    EXPECT_EQ(pipe_frame(Surface{Plane{}}, 0.5), std::nullopt);
    EXPECT_EQ(pipe_spine_at(Surface{Plane{}}, 0.5).has_value(), false);
}

TEST(Bspline, UprightFrameDegeneratesWhenTheSpineRunsStraightUp) {
    const Pipe up{{{0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {0, 0, 3}}, 0.5, {0, 0, 1}, true, {0, 1}, 0, 0, {}};
    const Frame f = pipe_frame(up, 0.5);
    // The tangent is parallel to ref_dir, so there is no sideways direction. x and z become zero
    // vectors rather than NaN while y stays on ref_dir, so a caller can't count on three unit
    // axes.
    EXPECT_EQ(f.x, (Vec3{0, 0, 0}));
    EXPECT_EQ(f.y, (Vec3{0, 0, 1}));
    EXPECT_EQ(f.z, (Vec3{0, 0, 0}));
    // The ordinary frame with ref_dir along the tangent has no cross-section axes.
    Pipe along = up;
    along.upright = false;
    const Frame g = pipe_frame(along, 0.5);
    // Here the tangent survives as z, and x and y are the axes that vanish.
    EXPECT_EQ(g.x, (Vec3{0, 0, 0}));
    EXPECT_EQ(g.y, (Vec3{0, 0, 0}));
    expect_near(g.z, {0, 0, 1}, 1e-12);
}

}  // namespace step_bspline_test
