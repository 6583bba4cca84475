#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "qel/facet/pipeline/stage_b/round_snapping.hpp"
#include "round_strips.hpp"
#include "scoped_env.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_stage_b_round_snapping_test {

using namespace qel::facet;
using qel::step::Vec3;
using qel::test::even_angles;
using qel::test::StripProvider;

namespace {

constexpr double kTol = 0.01;
constexpr double kDeg = std::numbers::pi / 180;

Shape frame_round(const std::vector<Id>& facets, double r, bool full, double sweep) {
    Shape s;
    s.facets = facets;
    s.axis = {0, 0, 1};
    s.u = {1, 0, 0};
    s.v = {0, 1, 0};
    s.r = s.r_mid = s.chord_r = r;
    s.full = full;
    s.sweep = sweep;
    s.len = 1;
    return s;
}

// A full cone strip about z, z from -0.5 to 0.5, radius 1 at z = 0 growing by
// `taper` per unit height, 32 facets.
Shape cone_round(StripProvider& sp, double taper) {
    std::vector<Id> ids;
    const auto at = [&](double deg, double z) {
        const double rr = 1 + taper * z;
        return Vec3{rr * std::cos(deg * kDeg), rr * std::sin(deg * kDeg), z};
    };
    for (int k = 0; k < 32; ++k) {
        const double a = 11.25 * k, b = a + 11.25;
        ids.push_back(sp.add({at(a, -0.5), at(b, -0.5), at(b, 0.5), at(a, 0.5)}));
    }
    Shape s = frame_round(ids, 1, true, 360);
    s.taper = s.fit_taper = taper;
    return s;
}

}  // namespace

TEST(RoundSnapping, ConeAnglesSnapWhicheverWayTheConeNarrows) {
    struct Case {
        double half_deg, want_deg;
    };
    const Case cases[] = {
        {44.96, 45},  // to the multiple of 5
        {45, 45},     // already round: untouched
        {31.98, 32},  // not near a multiple of 5: to the whole degree
        {0.3, 0.3},   // rounds to 0: never tried
        {89.7, 89.7}, // rounds to 90: never tried
    };
    for (const Case& c : cases)
        for (const double sign : {1.0, -1.0}) {
            StripProvider sp;
            const double taper = sign * std::tan(c.half_deg * kDeg);
            std::vector<Shape> rounds{cone_round(sp, taper)};
            snap_rounds(rounds, sp.provider, kTol);
            EXPECT_NEAR(rounds[0].taper, sign * std::tan(c.want_deg * kDeg), 1e-12) << c.half_deg << " " << sign;
            if (c.want_deg != c.half_deg) {
                EXPECT_NEAR(rounds[0].r, 1, 1e-3);
            }
        }
}

TEST(RoundSnapping, ConeTooFarFromARoundAngleKeepsItsValues) {
    StripProvider sp;
    const Shape cone = cone_round(sp, std::tan(42.5 * kDeg));  // 45 and 43 both leave the facets
    std::vector<Shape> rounds{cone};
    snap_rounds(rounds, sp.provider, kTol);
    EXPECT_EQ(rounds[0].taper, cone.taper);
    EXPECT_EQ(rounds[0].r, cone.r);
}

TEST(RoundSnapping, FullCylinderSnapsToTheCoarsestFittingStep) {
    StripProvider sp;
    // Vertices on radius 0.4998 about (0.003, 0): the round's centre is off by 0.003.
    const auto ids = sp.cylinder(0.4998, even_angles(0, 10, 36), 1, true, 0, 0.003);
    Shape s = frame_round(ids, 0.4998, true, 360);
    s.chord_r = 0.4;
    std::vector<Shape> rounds{s};
    snap_rounds(rounds, sp.provider, kTol);
    EXPECT_DOUBLE_EQ(rounds[0].r, 0.5);
    EXPECT_NEAR(rounds[0].chord_r, 0.4 * 0.5 / 0.4998, 1e-12);
    EXPECT_NEAR(rounds[0].centre[0], 0.003, 1e-3);

    StripProvider tiny;
    const Shape small = frame_round(tiny.cylinder(0.0004, even_angles(0, 10, 36), 1), 0.0004, true, 360);
    std::vector<Shape> never{small};
    snap_rounds(never, tiny.provider, kTol);
    EXPECT_EQ(never[0].r, 0.0004);
    EXPECT_EQ(never[0].centre, small.centre);
}

TEST(RoundSnapping, PartialCylinderSnapsOnlyAgainstParallelNeighbours) {
    // A quarter round of radius 0.998 about the origin from 0 to 90 degrees,
    // tangent to the plane y = 0 (beside it at x = 0.998) and x = 0.
    StripProvider sp;
    const double r = 0.998;
    const auto ids = sp.cylinder(r, even_angles(0, 10, 9), 1, false);
    Shape s = frame_round(ids, r, false, 90);
    const Shape alone = s;
    std::vector<Shape> rounds{s};
    snap_rounds(rounds, sp.provider, kTol);
    EXPECT_EQ(rounds[0].r, alone.r);  // no neighbour parallel to the axis: never snapped

    const Id flat_x = sp.add({{r, 0, 0}, {r, 0, 1}, {r, -3, 1}, {r, -3, 0}});    // normal +x, below the round
    const Id flat_y = sp.add({{0, r, 0}, {-3, r, 0}, {-3, r, 1}, {0, r, 1}});    // normal +y, left of the round
    const Id cap = sp.add({{0, 0, 0}, {0, r, 0}, {r, 0, 0}});                    // normal -z: not parallel
    sp.link(ids.front(), flat_x);
    sp.link(ids.back(), flat_y);
    sp.link(ids[4], cap);
    rounds = {s};
    snap_rounds(rounds, sp.provider, kTol);
    EXPECT_DOUBLE_EQ(rounds[0].r, 1.0);
    // Tangent to both planes: the centre moves to (r - 1, r - 1).
    EXPECT_NEAR(rounds[0].centre[0], r - 1, 1e-4);
    EXPECT_NEAR(rounds[0].centre[1], r - 1, 1e-4);
    EXPECT_NEAR(rounds[0].start, 0, 0.5);
    EXPECT_NEAR(rounds[0].sweep, 90, 0.5);
}

// The rounds are snapped on the workers: at any worker count each keeps its
// place and gets the values the one-thread run gives it.
TEST(RoundSnapping, KeepsTheNumberAndOrderOfRounds) {
    StripProvider sp;
    const Shape a = frame_round(sp.cylinder(0.4998, even_angles(0, 10, 36), 1), 0.4998, true, 360);
    Shape empty = frame_round({}, 0.777, true, 360);
    const Shape b = cone_round(sp, std::tan(44.96 * kDeg));
    const Shape c = cone_round(sp, std::tan(31.98 * kDeg));
    const Shape d = frame_round(sp.cylinder(1.2496, even_angles(0, 10, 36), 1), 1.2496, true, 360);
    const std::vector<Shape> given{a, empty, b, c, d, a, b, empty, d, c};
    std::vector<Shape> one;
    for (const char* threads : {"1", "3", "8"}) {
        SCOPED_TRACE(threads);
        const qel::test::ScopedEnv env("QF_THREADS", threads);
        std::vector<Shape> rounds = given;
        snap_rounds(rounds, sp.provider, kTol);
        ASSERT_EQ(rounds.size(), given.size());
        EXPECT_DOUBLE_EQ(rounds[0].r, 0.5);
        EXPECT_EQ(rounds[1].r, 0.777);
        EXPECT_TRUE(rounds[2].is_cone());
        EXPECT_NEAR(rounds[3].taper, std::tan(32 * kDeg), 1e-12);
        EXPECT_DOUBLE_EQ(rounds[4].r, 1.25);
        if (one.empty())
            one = rounds;
        for (std::size_t i = 0; i < rounds.size(); ++i) {
            EXPECT_EQ(rounds[i].r, one[i].r) << i;
            EXPECT_EQ(rounds[i].taper, one[i].taper) << i;
            EXPECT_EQ(rounds[i].centre, one[i].centre) << i;
            EXPECT_EQ(rounds[i].facets, given[i].facets) << i;
        }
    }
}

}  // namespace facet_stage_b_round_snapping_test
