/*
 * Checks the qel::step surface evaluators in two ways: against values worked out by hand, and by
 * mapping (u, v) to a point and the point back to (u, v). The fixture builders supply bent,
 * tapered or partly covered surfaces, and tests alter copies of them to reach edge cases. Two
 * kinds of refusal are kept apart: asking about a surface of another kind gives nullopt, while
 * broken data of the right kind throws InternalFault. The pipe and extrusion tests also depend on
 * the order of their queries, because samplings are cached per thread and an earlier call decides
 * what a later one finds there.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>

#include "qel/core/fault.hpp"
#include "qel/step/surface_eval.hpp"
#include "vec_expect.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace step_surface_eval_test {

using namespace qel::step;

namespace {

constexpr double pi = std::numbers::pi;

// The reference direction {1, 0.5, 0} is neither of unit length nor perpendicular to the axis
// (their dot product is 0.3), so evaluators have to cope with a skewed reference. The range of 4
// pi covers two turns.
Helicoid thread_helicoid() {
    // A tilted screw: a three-point profile with a taper.
    return Helicoid{{1, 2, 3},
                    {0, 0.6, 0.8},
                    {1, 0.5, 0},
                    0.7,
                    {{-0.2, 1.0}, {0.0, 1.3}, {0.25, 1.1}},
                    {0, 4 * pi},
                    {0.1, 0.05}};
}

// The pairs {-1, 4} and {0.5, 3} are a start and a length, not two ends: the first direction runs
// from -1 to 3.
HeightField bumpy_field() {
    HeightField hf{{1, 1, 0}, {1, 0, 0}, {0, 0.6, 0.8}, {-1, 4}, {0.5, 3}, 5, 6, {}};
    // The grid is filled with j running fastest, so sample (i, j) sits at h[i * nv + j]; pushing
    // in another order would transpose the field.
    for (std::uint32_t i = 0; i < hf.nu; ++i)
        for (std::uint32_t j = 0; j < hf.nv; ++j)
            hf.h.push_back(0.3 * std::sin(1.0 * i) * std::cos(0.7 * j));
    return hf;
}

// The tube angle covers only the half turn from -pi/2 to pi/2, which leaves angles without data
// for the tests to probe. The samples stay between 0.9 and 1.3, well below the centre circle's
// radius of 5.
TubeField wavy_tube() {
    TubeField tf{{0, 0, 1}, {0, 0, 1}, {1, 1, 0}, 5, {-pi / 2, pi / 2}, 6, 5, {}};
    for (std::uint32_t i = 0; i < tf.nu; ++i)
        for (std::uint32_t j = 0; j < tf.nv; ++j)
            tf.rho.push_back(1.0 + 0.1 * std::cos(2.0 * i) + 0.05 * j);
    return tf;
}

// Without a grid nu and nv stay 0 and rho stays empty. With one, the 12 values fill 3 by 4 samples
// and take both signs, from -0.03 up to 0.05.
Pipe bent_pipe(bool upright, bool with_rho) {
    Pipe p{{{0, 0, 0}, {2, 0, 0}, {4, 1, 0}, {5, 3, 0.5}, {5, 5, 1}}, 0.4, {0, 0, 1}, upright, {-1, 5}, 0, 0, {}};
    if (with_rho) {
        p.nu = 3;
        p.nv = 4;
        for (int k = 0; k < 12; ++k)
            p.rho.push_back(0.02 * (k % 5) - 0.03);
    }
    return p;
}

// The two shapes are parametrised differently: u goes once round the closed profile in 2 pi, but
// runs from 0 to 1 along the open one. Tests must pick their u values to match.
Extrusion profile(bool closed) {
    if (closed)
        return Extrusion{{{2, 0, 1}, {1, 2, 1}, {-1, 1.5, 1}, {-2, -0.5, 1}, {0, -2, 1}}, true, {0, 0, 1}, {-1, 3}};
    return Extrusion{{{0, 0, 0}, {1, 1, 0}, {2, 1, 0}, {3, 0, 0}, {4, -1, 0}}, false, {0, 0, 1}, {0, 2}};
}

}  // namespace

TEST(SurfaceFrame, AnalyticKindsPlacedByTheirAxis) {
    const Frame sphere = surface_frame(Sphere{{1, 2, 3}, 4});
    EXPECT_EQ(sphere.x, (Vec3{0, 1, 0}));
    EXPECT_EQ(sphere.y, (Vec3{-1, 0, 0}));
    EXPECT_EQ(sphere.z, (Vec3{0, 0, 1}));
    // The axis has length 2 and the last value is negative; the expected z is both of unit length
    // and reversed.
    const Frame cone = surface_frame(Cone{{0, 0, 0}, {0, 0, 2}, 1, -0.5});
    EXPECT_EQ(cone.z, (Vec3{0, 0, -1}));
    const Frame cyl = surface_frame(Cylinder{{0, 0, 0}, {1, 0, 0}, 1});
    EXPECT_EQ(cyl.z, (Vec3{1, 0, 0}));
    // Which perpendicular is chosen for x is left open here; only a right-handed frame with x at
    // right angles to the axis is required.
    expect_near(cross(cyl.z, cyl.x), cyl.y, 1e-15);
    EXPECT_NEAR(dot(cyl.x, cyl.z), 0, 1e-15);
    const Frame pipe = surface_frame(bent_pipe(false, false));
    EXPECT_EQ(pipe.x, (Vec3{1, 0, 0}));
    const Frame tube = surface_frame(wavy_tube());
    expect_near(tube.x, normalized({1, 1, 0}), 1e-15);
}

TEST(HelicoidPoint, ExtrapolatesTheEndSegmentsAndAdvancesByThePitch) {
    Helicoid h{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 2.0, {{0, 1}, {1, 2}, {1.5, 2}}, {0, 1}, {0, 0}};
    const Surface s{h};
    // v = n = 3 lies twice the last segment past P[1].
    expect_near(helicoid_point(s, 0, 3)->point, {2.0, 0, 2.0}, 1e-12);
    // Half a segment before P[0]: (0, 1) - 0.5 * (1, 1) = (-0.5, 0.5), that is height -0.5 and
    // radius 0.5.
    expect_near(helicoid_point(s, 0, -0.5)->point, {0.5, 0, -0.5}, 1e-12);
    // One turn later: pitch along the axis plus k * pitch outwards.
    h.taper = {0.3, 0.1};
    const Surface t{h};
    const Vec3 p0 = helicoid_point(t, 0.4, 0.7)->point;
    const Vec3 p1 = helicoid_point(t, 0.4 + 2 * pi, 0.7)->point;
    const Vec3 er{std::cos(0.4), std::sin(0.4), 0};
    // With pitch 2 and k = 0.1 the point climbs 2.0 and moves 0.2 outwards. Both angles face along
    // er, so everything that does not grow with the turn cancels in the difference.
    expect_near(sub(p1, p0), add(Vec3{0, 0, 2.0}, scale(er, 0.1 * 2.0)), 1e-12);
    EXPECT_EQ(helicoid_point(Surface{Plane{}}, 0, 0), std::nullopt);
    // A single profile point has no segment to interpolate or extend, so this is a fault and not
    // an absent result.
    h.profile = {{0, 1}};
    EXPECT_THROW(helicoid_point(Surface{h}, 0, 0), qel::InternalFault);
}

TEST(HelicoidPoint, DerivativesMatchDifferences) {
    const Surface s{thread_helicoid()};
    const auto p = *helicoid_point(s, 1.1, 0.6);
    // Central differences err by roughly e squared plus rounding divided by e, both far below the
    // 1e-6 tolerance. v = 0.6 lies inside the first profile segment; at a whole v the slope
    // changes and the two sides would not agree.
    const double e = 1e-6;
    expect_near(p.du, scale(sub(helicoid_point(s, 1.1 + e, 0.6)->point, helicoid_point(s, 1.1 - e, 0.6)->point), 0.5 / e),
                1e-6);
    expect_near(p.dv, scale(sub(helicoid_point(s, 1.1, 0.6 + e)->point, helicoid_point(s, 1.1, 0.6 - e)->point), 0.5 / e),
                1e-6);
}

TEST(TubeFieldRho, AnglesOutsidePhiWrapByAFullTurnOrAreAbsent) {
    const Surface s{wavy_tube()};
    // 3 pi/2 + 0.1 less a full turn is -pi/2 + 0.1, just inside phi. The next angle lands at -pi/2
    // - 0.1, just outside, and so has no radius.
    EXPECT_TRUE(tubefield_rho(s, 0.3, 3 * pi / 2 + 0.1).has_value());
    EXPECT_FALSE(tubefield_rho(s, 0.3, 3 * pi / 2 - 0.1).has_value());
    EXPECT_FALSE(tubefield_rho(s, 0.3, std::nan("")).has_value());
    // Periodic in u.
    EXPECT_NEAR(*tubefield_rho(s, -0.1, 0.2), *tubefield_rho(s, 2 * pi - 0.1, 0.2), 1e-12);
    EXPECT_NEAR(*tubefield_rho(s, 0.7, 0.2), *tubefield_rho(s, 0.7 + 2 * pi, 0.2), 1e-12);
    // Beyond phi the point is taken at the nearer end.
    expect_near(*tubefield_point(s, 0.3, 2.0), *tubefield_point(s, 0.3, pi / 2), 1e-15);
    // tubefield_point clamps where tubefield_rho reports nothing, so the two disagree by design of
    // their results for angles outside phi.
    expect_near(*tubefield_point(s, 0.3, -3.0), *tubefield_point(s, 0.3, -pi / 2), 1e-15);
    TubeField bad = wavy_tube();
    bad.phi = {std::nan(""), std::nan("")};
    try {
        tubefield_point(Surface{bad}, 0, 0);
        // Reached only when nothing was thrown; without it the test would pass silently, since the
        // catch block would never run.
        ADD_FAILURE() << "no fault";
    } catch (const qel::InternalFault& f) {
        EXPECT_STREQ(f.what(), "min > max, or either was NaN. min = NaN, max = NaN");
    }
    // phi[1] is still NaN, so one bad bound is enough to fault.
    bad.phi[0] = 0;
    EXPECT_THROW(tubefield_point(Surface{bad}, 0, 0), qel::InternalFault);
    bad = wavy_tube();
    bad.nu = 0;
    EXPECT_THROW(tubefield_rho(Surface{bad}, 0, 0), qel::InternalFault);
}

TEST(PipeRadius, ConstantWithoutGridPeriodicWithOne) {
    const Pipe plain = bent_pipe(false, false);
    for (double v : {-1.0, 0.0, 0.5, 2.0})
        EXPECT_EQ(pipe_radius(plain, 1.3, v), 0.4);
    const Pipe grid = bent_pipe(false, true);
    EXPECT_NEAR(pipe_radius(grid, -0.1, 0.3), pipe_radius(grid, 2 * pi - 0.1, 0.3), 1e-12);
    EXPECT_NEAR(pipe_radius(grid, 0.4, 0.3), pipe_radius(grid, 0.4 + 2 * pi, 0.3), 1e-12);
    // Along the spine v is held at the end value 1, in contrast to the angle, which wraps.
    EXPECT_EQ(pipe_radius(grid, 0.4, 1.5), pipe_radius(grid, 0.4, 1.0));
    // Given a Surface, the call returns an optional; given a Pipe, as above, it returns the radius
    // itself.
    EXPECT_EQ(pipe_radius(Surface{Plane{}}, 0, 0), std::nullopt);
}

TEST(ExtrusionPoint, ClosedProfileRepeatsEveryTurn) {
    const Surface s{profile(true)};
    expect_near(*extrusion_point(s, 0.8, 0.5), *extrusion_point(s, 0.8 + 2 * pi, 0.5), 1e-12);
    const Surface open{profile(false)};
    // u = 1 is the last profile point (4, -1, 0), and v = 2 moves it two units along the
    // direction.
    expect_near(*extrusion_point(open, 1.0, 2.0), {4, -1, 2}, 1e-15);
}

// point -> (u, v) -> point on every sampled kind.
TEST(SurfaceParams, RoundTripOnEverySampledKind) {
    {
        Helicoid h = thread_helicoid();
        for (double u : {0.3, 2.0, 7.5})
            for (double v : {0.2, 1.0, 1.7}) {
                // A range one unit wide, centred on u, makes the expected turn unambiguous. For u
                // = 7.5 the bare angle is about 1.217, and the turn nearest the middle of the
                // range brings back 7.5.
                h.range = {u - 0.5, u + 0.5};
                const Surface s{h};
                const Vec3 p = helicoid_point(s, u, v)->point;
                const Vec2 uv = *helicoid_uv(s, p);
                EXPECT_NEAR(uv[0], u, 1e-9);
                EXPECT_NEAR(uv[1], v, 1e-9);
                expect_near(helicoid_point(s, uv[0], uv[1])->point, p, 1e-9);
            }
        // A range of two turns: the turn is chosen by the point's height.
        h.range = {0, 4 * pi};
        const Surface s{h};
        // -2 and 20 lie outside the range of 0 to about 12.57: the range settles how the turn is
        // found but does not bound the answer.
        for (double u : {-2.0, 1.0, 9.0, 20.0}) {
            const Vec3 p = helicoid_point(s, u, 1.4)->point;
            EXPECT_NEAR((*helicoid_uv(s, p))[0], u, 1e-9);
        }
    }
    {
        const HeightField hf = bumpy_field();
        for (double s : {0.0, 0.3, 0.9})
            for (double t : {0.1, 0.5, 1.0}) {
                const double z = *heightfield_height(Surface{hf}, s, t);
                // The point is assembled by hand from fractions: s = 0.3 gives -1 + 0.3 * 4 = 0.2
                // along x. The height goes along the normal, so it must not affect the recovered s
                // and t.
                const Vec3 p = add(add(hf.origin, add(scale(hf.x, hf.u[0] + s * hf.u[1]), scale(hf.y, hf.v[0] + t * hf.v[1]))),
                                   scale(cross(hf.x, hf.y), z));
                const Vec2 st = heightfield_st(hf, p);
                EXPECT_NEAR(st[0], s, 1e-12);
                EXPECT_NEAR(st[1], t, 1e-12);
            }
    }
    {
        const Surface s{wavy_tube()};
        // These angles lie between -pi and pi and must return as given: -2 stays -2 and does not
        // become 4.28.
        for (double u : {-2.0, 0.4, 3.0})
            for (double v : {-1.2, 0.0, 1.1}) {
                const Vec3 p = *tubefield_point(s, u, v);
                const Vec2 uv = *tubefield_uv(s, p);
                EXPECT_NEAR(uv[0], u, 1e-12);
                EXPECT_NEAR(uv[1], v, 1e-12);
            }
    }
    for (bool upright : {false, true})
        for (bool with_rho : {false, true}) {
            const Surface s{bent_pipe(upright, with_rho)};
            // The pipe reports angles in a window of one turn starting at its range's first value,
            // -1. For u = 4 an arctangent yields about -2.28, which needs a full turn added.
            for (double u : {-0.5, 1.0, 4.0})
                for (double v : {0.05, 0.4, 0.93}) {
                    const Vec3 p = *pipe_point(s, u, v);
                    const Vec2 uv = *pipe_uv(s, p);
                    EXPECT_NEAR(uv[0], u, 1e-7);
                    EXPECT_NEAR(uv[1], v, 1e-7);
                    EXPECT_GE(uv[0], -1.0);
                    EXPECT_LT(uv[0], -1.0 + 2 * pi);
                }
        }
    for (bool closed : {false, true}) {
        const Surface s{profile(closed)};
        // v = -0.5 lies below the open profile's range of {0, 2} and must still come back
        // unchanged.
        for (double u : closed ? std::vector<double>{0.3, 2.0, 5.9} : std::vector<double>{0.1, 0.5, 0.85})
            for (double v : {-0.5, 1.25}) {
                const Vec3 p = *extrusion_point(s, u, v);
                const Vec2 uv = *extrusion_uv(s, p);
                EXPECT_NEAR(uv[0], u, 1e-7);
                EXPECT_NEAR(uv[1], v, 1e-12);
                expect_near(*extrusion_point(s, uv[0], uv[1]), p, 1e-9);
            }
    }
}

TEST(SurfaceParams, OtherKindsGiveNothing) {
    const Surface plane{Plane{}};
    const Vec3 q{1, 2, 3};
    EXPECT_EQ(helicoid_uv(plane, q), std::nullopt);
    EXPECT_EQ(tubefield_uv(plane, q), std::nullopt);
    EXPECT_EQ(pipe_uv(plane, q), std::nullopt);
    EXPECT_EQ(extrusion_uv(plane, q), std::nullopt);
}

TEST(HelicoidUv, ShortRangePicksTheTurnNearestItsMiddle) {
    Helicoid h{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 1.0, {{0, 1}, {0.2, 1.5}}, {0, 1}, {0, 0}};
    const Vec3 q{std::cos(-3.0), std::sin(-3.0), 0};
    // The angle of q is -3, and its neighbour one turn up is about 3.28. The middle of the range
    // is 0.5, at distances 3.5 and 2.78, so the higher one wins.
    EXPECT_NEAR((*helicoid_uv(Surface{h}, q))[0], -3 + 2 * pi, 1e-12);
    h.profile = {{0, 1}};
    // Here a single profile point is accepted and gives v = 0, unlike in helicoid_point; only an
    // empty profile faults.
    EXPECT_EQ((*helicoid_uv(Surface{h}, q))[1], 0.0);
    h.profile.clear();
    EXPECT_THROW(helicoid_uv(Surface{h}, q), qel::InternalFault);
}

TEST(TubeFieldUv, PointInsideTheCentreCircleHasTubeAnglePi) {
    const Vec2 uv = *tubefield_uv(Surface{wavy_tube()}, {1, 0, 1});
    // The point is 1 from the axis and level with the centre, so its offset from the circle of
    // radius 5 is (-4, 0) and its angle exactly pi. That is outside phi, yet it is reported
    // unclamped.
    EXPECT_EQ(uv[1], pi);
}

TEST(PipeUv, EndsSpineAndCacheReuse) {
    const Pipe straight{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, 0.5, {0, 0, 1}, false, {1, 2}, 0, 0, {}};
    EXPECT_EQ((pipe_uv(straight, {-2, 0.3, 0}))[1], 0.0);
    EXPECT_EQ((pipe_uv(straight, {5, 0.3, 0}))[1], 1.0);
    // The distance from the spine does not matter, even far beyond the radius of 0.5: x = 1.5 is
    // halfway along.
    EXPECT_NEAR((pipe_uv(straight, {1.5, 100, 0}))[1], 0.5, 1e-12);
    // A loop whose ends meet: both ends are equally near, and the start wins.
    const Pipe loop{{{0, 0, 0}, {2, 2, 0}, {-2, 2, 0}, {0, 0, 0}}, 0.5, {0, 0, 1}, false, {0, 1}, 0, 0, {}};
    EXPECT_EQ((pipe_uv(loop, {0, -5, 0}))[1], 0.0);
    // On the spine the angle is atan2(0, 0) = 0, reduced into [phi0, phi0 + 2 pi).
    const Vec2 on = pipe_uv(straight, {1.5, 0, 0});
    // The window starts at 1 here, so angle 0 is too low and becomes 2 pi.
    EXPECT_NEAR(on[0], 2 * pi, 1e-12);
    EXPECT_NEAR(on[1], 0.5, 1e-9);

    // Alternating queries on pipes that share or do not share a sampling give the
    // answers of a thread with an empty cache.
    const Pipe a = bent_pipe(false, false);
    Pipe b = a;
    // b differs from a only in its radius grid, while c and d change how the pipe is oriented
    // around the same spine.
    b.rho = std::vector<double>(12, 0.1);
    b.nu = 3;
    b.nv = 4;
    Pipe c = a;
    c.ref_dir = {0, 1, 0};
    Pipe d = a;
    d.upright = true;
    const Vec3 q{3.5, 1.8, 0.9};
    auto fresh = [&](const Pipe& p) {
        Vec2 out{};
        // Joining before the return makes sure out has been written and that the captured
        // references are still alive while the thread runs.
        std::thread([&] { out = pipe_uv(p, q); }).join();
        return out;
    };
    // The second round also covers going from d back to a, and b after a once more.
    for (int round = 0; round < 2; ++round)
        for (const Pipe* p : std::initializer_list<const Pipe*>{&a, &b, &c, &a, &d})
            EXPECT_EQ(pipe_uv(*p, q), fresh(*p));

    // A batch gives each point what a lone query on an empty cache gives, also
    // when the cache last held another pipe.
    const std::vector<Vec3> points{q, {0.2, -0.4, 0.1}, {2.9, 2.2, -0.3}, {-1, 0, 0}};
    // The loop above ends on d, so the batch for a starts from a foreign cache. The lone queries
    // run in threads of their own and leave this thread's cache as the batch left it.
    for (const Pipe* p : std::initializer_list<const Pipe*>{&a, &c, &d, &c}) {
        const std::vector<Vec2> batch = pipe_uvs(*p, points);
        ASSERT_EQ(batch.size(), points.size());
        for (std::size_t i = 0; i < points.size(); ++i) {
            Vec2 alone{};
            std::thread([&] { alone = pipe_uv(*p, points[i]); }).join();
            EXPECT_EQ(batch[i], alone);
        }
    }
}

TEST(ExtrusionUv, WrapsClosedAndBoundsOpenProfiles) {
    const Extrusion closed = profile(true);
    // The curve parameter counts turns, so -1e-4 is the same place as 1 - 1e-4, and u should be
    // about 2 pi - 0.00063: wrapped to the top, but never 2 pi itself.
    const Vec2 near_start = extrusion_uv(closed, extrusion_curve_point(closed, -1e-4));
    EXPECT_GT(near_start[0], 2 * pi - 1e-2);
    EXPECT_LT(near_start[0], 2 * pi);
    const Extrusion open = profile(false);
    // The point lies past the last profile point (4, -1, 0), so u stops at 1 while v still follows
    // the height.
    const Vec2 beyond = extrusion_uv(open, {5, -2, 0.5});
    EXPECT_NEAR(beyond[0], 1.0, 1e-9);
    EXPECT_EQ(beyond[1], 0.5);
    Extrusion empty = closed;
    empty.curve.clear();
    EXPECT_THROW(extrusion_uv(empty, {0, 0, 0}), qel::InternalFault);
    // A profile that changes under the same thread is resampled.
    Extrusion moved = closed;
    // Only the coordinates change; point count, closedness and direction stay equal, so a cache
    // check must compare the points themselves.
    for (auto& p : moved.curve)
        p[0] += 10;
    const Vec3 q = extrusion_curve_point(moved, 0.3);
    // This query leaves the sampling of the unmoved profile behind, so the next one fails if that
    // sampling is reused.
    EXPECT_NEAR(extrusion_uv(closed, q)[1], 0.0, 1e-12);
    EXPECT_NEAR(extrusion_uv(moved, q)[0], 2 * pi * 0.3, 1e-7);
}

}  // namespace step_surface_eval_test
