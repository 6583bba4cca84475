#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <set>
#include <vector>

#include "qel/facet/rewrite/provider.hpp"
#include "qel/facet/rounds/blend_rows.hpp"
#include "trace_capture.hpp"
#include "turned_parts.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_blend_rows_test {

using namespace qel::facet;
using qel::step::Vec2;
using qel::step::Vec3;
namespace step = qel::step;
using qel::test::TurnedOptions;
using qel::test::TurnedPart;

namespace {

constexpr double kTol = 0.01;
constexpr double kPi = std::numbers::pi;
const Vec3 kOrigin{5, 7, 0};

// A shaft of radius 2 whose top edge is rounded by a fillet of radius 0.5 in
// 8 rings (profile segments 3 to 10), closed by a disc at z = 3.5.
struct FilletedShaft {
    TurnedPart part;
    std::vector<Shape> rounds;  // one full round per fillet ring, then one per shaft ring
};

Shape ring_round(const TurnedPart& part, std::size_t segment, double z, const Vec3& axis = {0, 0, 1}) {
    Shape s;
    s.facets = part.segments(segment, segment + 1);
    s.axis = axis;
    s.centre = {kOrigin[0], kOrigin[1], z};
    s.sweep = 360;
    s.full = true;
    return s;
}

FilletedShaft filleted_shaft() {
    std::vector<Vec2> profile = qel::test::profile_line({2, 0}, {2, 3}, 3);
    qel::test::append_profile(profile, qel::test::profile_arc({1.5, 3}, 0.5, 0, kPi / 2, 8));
    qel::test::append_profile(profile, qel::test::profile_line({1.5, 3.5}, {0, 3.5}, 3));
    TurnedOptions o;
    o.origin = kOrigin;
    FilletedShaft f{qel::test::turned_part(profile, o), {}};
    for (std::size_t k = 0; k < 8; ++k) f.rounds.push_back(ring_round(f.part, 3 + k, (profile[3 + k][1] + profile[4 + k][1]) / 2));
    for (std::size_t k = 0; k < 3; ++k) f.rounds.push_back(ring_round(f.part, k, k + 0.5));
    return f;
}

}  // namespace

TEST(BlendRows, NarrowFullRoundsOnAFilletTorusAreRows) {
    const FilletedShaft f = filleted_shaft();
    std::unordered_set<Id, IdHash> rows;
    const std::string out = qel::test::traced([&] { rows = blend_rows(f.part.p, f.rounds, kTol, 1.0); });
    EXPECT_EQ(std::set<Id>(rows.begin(), rows.end()), (std::set<Id>{0, 1, 2, 3, 4, 5, 6, 7})) << out;
    EXPECT_NE(out.find("blend rows: 8 of 11 rows on Torus"), std::string::npos) << out;
    EXPECT_NE(out.find(": [(48, 360.0, "), std::string::npos) << out;
}

TEST(BlendRows, BandsNeedFourCoaxialSeedsNearACoordinateAxis) {
    const FilletedShaft f = filleted_shaft();
    // Three coaxial full rounds: no band, and none of them opens one later.
    const std::vector<Shape> three(f.rounds.begin(), f.rounds.begin() + 3);
    EXPECT_TRUE(blend_bands(three, kTol, 1.0).empty());

    // A seed tilted 3 degrees opens no band; its neighbours open their own.
    const double t = 3 * kPi / 180;
    std::vector<Shape> rounds(f.rounds.begin(), f.rounds.begin() + 5);
    rounds[0].axis = {std::sin(t), 0, std::cos(t)};
    auto bands = blend_bands(rounds, kTol, 1.0);
    ASSERT_EQ(bands.size(), 1u);
    EXPECT_EQ(bands[0].seed, 1u);
    EXPECT_EQ(bands[0].members, (std::vector<std::size_t>{1, 2, 3, 4}));

    // Tilted 1 degree the seed snaps to z but gathers about its own axis: at
    // this angle tolerance the others are not parallel to it.
    const double s = kPi / 180;
    rounds[0].axis = {std::sin(s), 0, std::cos(s)};
    bands = blend_bands(rounds, kTol, 0.5);
    ASSERT_FALSE(bands.empty());
    EXPECT_EQ(bands[0].seed, 1u);
    bands = blend_bands(rounds, kTol, 2.0);
    ASSERT_EQ(bands.size(), 1u);
    EXPECT_EQ(bands[0].seed, 0u);
    EXPECT_EQ(bands[0].axis, (Vec3{0, 0, 1}));

    // Open rounds under half a turn never take part.
    for (auto& r : rounds) {
        r.full = false;
        r.sweep = 179;
    }
    EXPECT_TRUE(blend_bands(rounds, kTol, 2.0).empty());
}

TEST(BlendRows, ExactRoundProfileRejectsStraightPoints) {
    const FilletedShaft f = filleted_shaft();
    const Provider provider = build_provider(f.part.p);
    const auto fillet = f.part.segments(3, 11);
    const auto shaft = f.part.segments(0, 3);
    EXPECT_TRUE(exact_round_profile(provider, FaceSet(fillet.begin(), fillet.end()), kOrigin, {0, 0, 1}, kTol));
    EXPECT_FALSE(exact_round_profile(provider, FaceSet(shaft.begin(), shaft.end()), kOrigin, {0, 0, 1}, kTol));
}

TEST(BlendRows, SameRowsForOneAndEightThreads) {
    const FilletedShaft f = filleted_shaft();
    // Two bands: the rounds listed twice, the copies about the x axis.
    std::vector<Shape> rounds = f.rounds;
    for (Shape s : f.rounds) {
        s.axis = {1, 0, 0};
        rounds.push_back(s);
    }
    std::set<Id> first;
    for (const char* threads : {"1", "8"}) {
        setenv("QF_THREADS", threads, 1);
        const auto rows = blend_rows(f.part.p, rounds, kTol, 1.0);
        const std::set<Id> sorted(rows.begin(), rows.end());
        if (first.empty())
            first = sorted;
        else
            EXPECT_EQ(sorted, first);
    }
    unsetenv("QF_THREADS");
    EXPECT_EQ(first, (std::set<Id>{0, 1, 2, 3, 4, 5, 6, 7}));
}

}  // namespace facet_blend_rows_test
