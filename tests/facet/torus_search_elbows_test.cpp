/*
 * Checks find_elbows, which puts a ball where two round tubes meet at a corner. Scenes start from
 * the exact elbow of add_ball_elbow; a test may then spoil the rounds, the links or the vertices,
 * or hand over earlier claims, before it looks at the balls returned. Two inputs limit what is
 * free: the claims list holds facets of earlier candidates, and the taken set holds rounds already
 * used, to which the search adds its own. So each search here starts with its own taken set.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "qel/facet/torus/elbows.hpp"
#include "torus_fixtures.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_torus_search_elbows_test {

using namespace qel::facet;
using namespace qel::test;

namespace {

constexpr double kTol = 0.01;  // 0.1 mm

// Rounds 0 and 1 are the tubes and round 2, unless turned off, is the ball's middle column. With
// the default options the ball holds facets 0 to 161, so column c, row t is facet 18 c + t.
struct ElbowScene {
    Provider pv;
    std::vector<Shape> rounds;
    BallElbow elbow;
};

ElbowScene scene(const ElbowOptions& o = {}) {
    ElbowScene s;
    s.elbow = add_ball_elbow(s.pv, s.rounds, o);
    return s;
}

std::vector<Id> sorted(std::vector<Id> ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
}

}  // namespace

TEST(TorusSearchElbows, TwoTubesCrossingAtRightAnglesGiveOneBallAtTheCrossing) {
    ElbowScene s = scene();
    IdHashSet taken;
    const auto balls = find_elbows(s.pv, s.rounds, taken, {}, kTol, kRadiusStep);
    ASSERT_EQ(balls.size(), 1u);
    const auto& b = std::get<SphereForm>(balls[0]);
    EXPECT_EQ(b.faces, sorted(s.elbow.ball.all()));
    // Index 2 is the short round the ball absorbs; the two tubes it joins are not listed.
    EXPECT_EQ(b.rounds, std::vector<Id>{2});
    EXPECT_NEAR(b.r, 0.5, 1e-9);
    EXPECT_EQ(b.r_use, 0.5);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(b.centre[i], 0, 1e-9);
    EXPECT_LT(b.dev, 1e-9);
    EXPECT_FALSE(b.inward);
    EXPECT_EQ(taken, (IdHashSet{2}));
}

TEST(TorusSearchElbows, PairTestsFacesAndClaimsDecideTheBall) {
    struct Case {
        std::string name;
        ElbowOptions options;
        std::function<void(ElbowScene&)> edit;  // changes to the rounds after building
        std::size_t balls;
        std::size_t faces = 0;  // faces of the ball when there is one
    };
    const auto turn_second = [](double deg) {
        // Only the axis turns; the tube's centre and facets stay. The first axis is -x, so 0
        // degrees makes the two antiparallel, which must count as parallel.
        return [deg](ElbowScene& s) { s.rounds[1].axis = {std::cos(rad(deg)), std::sin(rad(deg)), 0}; };
    };
    // The first tube is 3 long and reaches from x = -3 to the crossing at 0. With its centre at
    // -2.45 it ends at -0.95, within 2r = 1 of the crossing; at -2.55 it ends at -1.05, just
    // beyond.
    const auto first_centre_x = [](double x) { return [x](ElbowScene& s) { s.rounds[0].centre = {x, 0, 0}; }; };
    ElbowOptions eight, seven, one_tube, split;
    eight.np = 8;
    // A short round's facets are taken even when a claim holds them, which would add to the 8 or 7
    // left free.
    eight.short_round = false;
    seven.np = 7;
    seven.short_round = false;
    one_tube.touch_second = false;
    split.split_equator = true;
    // The short round's column runs through both halves, so it is left out; each half has 9
    // columns of 9 rows, the 81 faces expected.
    split.short_round = false;
    const std::vector<Case> cases{
        {"axes 7 degrees apart", {}, turn_second(7), 0},
        {"parallel axes", {}, turn_second(0), 0},
        {"a cone", {}, [](ElbowScene& s) { s.rounds[1].taper = 2e-6; }, 0},
        {"radii 2.1 tol apart", {}, [](ElbowScene& s) { s.rounds[1].r -= 2.1 * kTol; }, 0},
        {"radii 1.9 tol apart", {}, [](ElbowScene& s) { s.rounds[1].r -= 1.9 * kTol; }, 1, 162},
        {"axes pass 1.5 tol apart", {}, [](ElbowScene& s) { s.rounds[1].centre[2] += 1.5 * kTol; }, 0},
        {"opposite sides", {}, [](ElbowScene& s) { s.rounds[1].sense = -1; }, 0},
        {"crossing beyond 2r", {}, first_centre_x(-2.55), 0},
        {"crossing within 2r", {}, first_centre_x(-2.45), 1, 162},
        {"8 faces", eight, {}, 1, 8},
        {"7 faces", seven, {}, 0},
        {"a ball touching one tube", one_tube, {}, 0},
        {"equal components: the lower ids win", split, {}, 1, 81},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ElbowScene s = scene(c.options);
        // Calling an empty std::function throws, so cases without an edit skip this.
        if (c.edit)
            c.edit(s);
        std::vector<TorusCandidate> claims;
        // Row 9 has one facet per column, so np facets stay free, still linked in a chain from one
        // tube to the other.
        if (c.options.np < 9) {
            // Everything but the equator row is held by an earlier candidate.
            SphereForm held;
            for (const auto& col : s.elbow.ball.cells)
                for (int t = 0; t < c.options.nt; ++t)
                    if (t != c.options.nt / 2)
                        held.faces.push_back(col[t]);
            claims.emplace_back(held);
        }
        IdHashSet taken;
        const auto balls = find_elbows(s.pv, s.rounds, taken, claims, kTol, kRadiusStep);
        ASSERT_EQ(balls.size(), c.balls);
        if (c.balls == 1) {
            EXPECT_EQ(std::get<SphereForm>(balls[0]).faces.size(), c.faces);
        }
        // Picked by name, so renaming that case would drop these checks without a failure.
        if (c.name.starts_with("equal")) {
            // The lower half holds the ball's lowest face id (row 0 of column 0).
            const auto& faces = std::get<SphereForm>(balls[0]).faces;
            EXPECT_EQ(faces.front(), s.elbow.ball.cells[0][0]);
            EXPECT_EQ(std::count(faces.begin(), faces.end(), s.elbow.ball.cells[0][17]), 0);
        }
    }
}

TEST(TorusSearchElbows, AFitOffTheBallKeepsTheNominalBall) {
    // Pole vertices 0.9 tol inside, all others 0.9 tol outside: every facet lies
    // on the nominal ball, but no sphere carries all vertices within tol.
    ElbowOptions o;
    // The exact comparison works because the first and last row bounds come out as exactly -90 and
    // 90. Radii are 0.491 at the poles and 0.509 elsewhere: a concentric sphere of 0.509 misses
    // the poles by 1.8 tol, the nominal 0.5 misses every vertex by 0.9 tol.
    o.radial = [](double, double theta) { return std::fabs(theta) == 90 ? -0.9 * kTol : 0.9 * kTol; };
    ElbowScene s = scene(o);
    IdHashSet taken;
    const auto balls = find_elbows(s.pv, s.rounds, taken, {}, kTol, kRadiusStep);
    ASSERT_EQ(balls.size(), 1u);
    const auto& b = std::get<SphereForm>(balls[0]);
    // Compared exactly, unlike in the first test, so that a fitted centre or radius would show.
    EXPECT_EQ(b.centre, (Vec3{0, 0, 0}));
    EXPECT_EQ(b.r, 0.5);
    EXPECT_EQ(b.r_use, 0.5);
    EXPECT_NEAR(b.dev, 0.9 * kTol, 1e-9);
}

TEST(TorusSearchElbows, ClaimedFacetsAndTakenRoundsAreNotTakenAgain) {
    {
        ElbowScene s = scene();
        SphereForm held;
        // Only the lower half of column 1 is held; its upper rows still join column 0 to column 2,
        // so the ball keeps touching both tubes.
        for (int t = 0; t < 9; ++t)
            held.faces.push_back(s.elbow.ball.cells[1][t]);
        IdHashSet taken;
        const auto balls = find_elbows(s.pv, s.rounds, taken, {TorusCandidate{held}}, kTol, kRadiusStep);
        ASSERT_EQ(balls.size(), 1u);
        const auto& faces = std::get<SphereForm>(balls[0]).faces;
        EXPECT_EQ(faces.size(), 162u - 9);
        for (const Id f : held.faces)
            EXPECT_FALSE(std::binary_search(faces.begin(), faces.end(), f));
    }
    {
        // The short round already taken: its column is no ball face, and the
        // two halves left each touch one tube only.
        ElbowScene s = scene();
        IdHashSet taken{2};
        EXPECT_TRUE(find_elbows(s.pv, s.rounds, taken, {}, kTol, kRadiusStep).empty());
        EXPECT_EQ(taken, (IdHashSet{2}));
    }
    {
        // A round's faces are taken even when a candidate holds them.
        ElbowScene s = scene();
        SphereForm held;
        held.faces = s.rounds[2].facets;
        IdHashSet taken;
        const auto balls = find_elbows(s.pv, s.rounds, taken, {TorusCandidate{held}}, kTol, kRadiusStep);
        ASSERT_EQ(balls.size(), 1u);
        EXPECT_EQ(std::get<SphereForm>(balls[0]).faces.size(), 162u);
    }
}

TEST(TorusSearchElbows, SameBallsForOneAndEightThreads) {
    Provider pv;
    std::vector<Shape> rounds;
    ElbowOptions o;
    // The elbows lie 5 apart along z, so axes of different elbows never cross.
    for (double z : {0.0, 5.0, 10.0}) {
        o.at = {1, 2, z};
        add_ball_elbow(pv, rounds, o);
    }
    std::vector<std::vector<TorusCandidate>> runs;
    std::vector<IdHashSet> takens;
    for (const char* threads : {"1", "8"})
        with_threads(threads, [&] {
            IdHashSet taken;
            runs.push_back(find_elbows(pv, rounds, taken, {}, kTol, kRadiusStep));
            takens.push_back(taken);
        });
    ASSERT_EQ(runs[0].size(), 3u);
    ASSERT_EQ(runs[1].size(), 3u);
    // Doubles are compared exactly too: the thread count must change neither the last bit nor the
    // order of the balls.
    for (std::size_t k = 0; k < 3; ++k) {
        const auto& a = std::get<SphereForm>(runs[0][k]);
        const auto& b = std::get<SphereForm>(runs[1][k]);
        EXPECT_EQ(a.faces, b.faces);
        EXPECT_EQ(a.rounds, b.rounds);
        EXPECT_EQ(a.centre, b.centre);
        EXPECT_EQ(a.r, b.r);
        EXPECT_EQ(a.dev, b.dev);
        // Each elbow appends two tubes and then its short round, so the short rounds are 2, 5 and
        // 8.
        EXPECT_EQ(a.rounds, std::vector<Id>{3 * k + 2});
    }
    EXPECT_EQ(takens[0], takens[1]);
}

}  // namespace facet_torus_search_elbows_test
