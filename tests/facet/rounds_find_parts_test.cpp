#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <numbers>
#include <string>
#include <variant>
#include <vector>

#include "qel/facet/rounds/describe.hpp"
#include "qel/facet/rounds/find_shapes.hpp"
#include "qel/facet/torus/find_tori.hpp"
#include "round_strips.hpp"
#include "trace_capture.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_rounds_find_parts_test {

using namespace qel::facet;
using qel::step::Vec3;
using qel::test::even_angles;
using qel::test::StripProvider;

namespace {

constexpr double kDeg = std::numbers::pi / 180;
constexpr double kTol = 0.01;
constexpr double kAngle = 5;

Shape described(const Provider& p, const std::vector<Id>& ids, const Vec3& axis = {0, 0, 1}) {
    const auto d = describe_round(p, ids, axis, std::nullopt, kTol, kAngle, kRoundGrid);
    if (!d) throw std::runtime_error("no description");
    return d->shape;
}

// ---- Thin facets --------------------------------------------------------

TEST(RoundsThinFacets, ThinQuadsByShortSideAndParallelLongSides) {
    const std::vector<Vec3> slat{{0, 0, 0}, {10, 0, 0}, {10, 0.5, 0}, {0, 0.5, 0}};
    const std::vector<Vec3> slab{{0, 0, 0}, {10, 0, 0}, {10, 6, 0}, {0, 6, 0}};
    const std::vector<Vec3> skewed{{0, 0, 0}, {10, 0, 0}, {10, 0.5, 0}, {0, 0.8, 0}};
    const std::vector<Vec3> sliver{{0, 0, 0}, {10, 0, 0}, {0, 0.5, 0}};
    EXPECT_TRUE(is_thin_quad(slat, 0.5));
    EXPECT_FALSE(is_thin_quad(slat, 0.6));
    EXPECT_FALSE(is_thin_quad(slab, 1));   // 10 is not more than twice 6
    EXPECT_FALSE(is_thin_quad(skewed, 0.5));  // long sides 1.7 degrees apart
    EXPECT_FALSE(is_thin_quad(sliver, 0.1));

    StripProvider s;
    const Id tri = s.add(sliver);
    const Id square = s.add({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    const double tol = 0.005;  // thin quads need a short side of 0.5
    EXPECT_TRUE(is_thin_facet(&tol, s.provider, tri));  // by area over perimeter squared
    EXPECT_FALSE(is_thin_facet(&tol, s.provider, square));
}

// A row of slats on a cylinder of radius 4 about the axis of a found bore is
// attached as a round.
TEST(RoundsThinFacets, SlatsAroundAKnownAxisBecomeARound) {
    const double tol = 0.005;  // thin quads need a short side of 0.5
    StripProvider s;
    const std::vector<Id> bore = s.cylinder(2, even_angles(0, 30, 12), 10);
    const std::vector<Id> slats = s.cylinder(4, even_angles(0, 8, 6), 10, true, 20);
    std::vector<Shape> rounds{described(s.provider, bore)};
    const FaceSet candidates(slats.begin(), slats.end());
    const std::string trace = qel::test::traced([&] {
        attach_thin_facets(s.provider, slats, candidates, rounds, tol, kAngle, true);
    });
    ASSERT_EQ(rounds.size(), 2u);
    EXPECT_EQ(rounds[1].facets, slats);
    EXPECT_NEAR(rounds[1].r_mid, 4, 1e-3);
    EXPECT_NE(trace.find("coaxial 12: n=6 ok=6 r=40.000"), std::string::npos) << trace;

    // Without a known axis nothing is attached.
    std::vector<Shape> none;
    attach_thin_facets(s.provider, slats, candidates, none, tol, kAngle, false);
    EXPECT_TRUE(none.empty());
}

// ---- Seed passes --------------------------------------------------------

TEST(RoundsSeedPass, StrictModeRefusesAShortNarrowArcThatRelaxedModeTakes) {
    StripProvider s;
    const std::vector<Id> arc = s.cylinder(5, even_angles(0, 10, 8), 1);  // 80 degrees, r > len
    const FaceSet candidates(arc.begin(), arc.end());
    const PassContext context{arc, s.provider, candidates, kTol, kAngle, false};
    const double c = std::cos(kAngle * kDeg);
    IdSet strict_pool(candidates);
    EXPECT_TRUE(seed_pass(context, strict_pool, SeedMode::strict, c, nullptr, accept_all).empty());
    EXPECT_TRUE(strict_pool.contains(arc[0]));
    IdSet relaxed_pool(candidates);
    const std::vector<Shape> taken = seed_pass(context, relaxed_pool, SeedMode::relaxed, c, nullptr, accept_all);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].facets.size(), 8u);
    EXPECT_TRUE(relaxed_pool.empty());
}

// A narrow arc (80 degrees, shorter than its radius) that the strict pass
// refuses, ahead of a bore it takes. Once two seeds of an arc of 32 facets or
// more have grown it alike, no other seed of it is tried; a smaller arc is
// tried from every seed. Either way the arc stays in the pool for the later
// passes.
TEST(RoundsSeedPass, SeedsInsideALargeRefusedRoundAreNotDetectedAgain) {
    const struct {
        unsigned facets;
        std::size_t detections;
    } cases[] = {{8, 9}, {40, 3}};
    for (const auto& c : cases) {
        StripProvider s;
        const std::vector<Id> arc = s.cylinder(5, even_angles(0, 80.0 / c.facets, c.facets), 1);
        const std::vector<Id> bore = s.cylinder(2, even_angles(0, 30, 12), 10);
        std::vector<Id> seeds = arc;
        seeds.insert(seeds.end(), bore.begin(), bore.end());
        const FaceSet candidates(seeds.begin(), seeds.end());
        const PassContext context{seeds, s.provider, candidates, kTol, kAngle, true};
        IdSet pool(candidates);
        std::vector<Shape> taken;
        const std::string trace = qel::test::traced([&] {
            taken = seed_pass(context, pool, SeedMode::strict, std::cos(kDeg), nullptr, accept_all);  // 1 degree bends
        });
        std::size_t lines = 0;
        for (std::size_t at = trace.find("seed "); at != std::string::npos; at = trace.find("seed ", at + 1)) ++lines;
        EXPECT_EQ(lines, c.detections) << c.facets << " facets:\n" << trace;
        ASSERT_EQ(taken.size(), 1u);
        EXPECT_EQ(taken[0].facets.size(), bore.size());
        for (const Id f : arc) EXPECT_TRUE(pool.contains(f));
    }
}

TEST(RoundsSeedPass, SeedsWithoutABendLeaveThePool) {
    StripProvider s;
    const std::vector<Id> flat = s.cylinder(100, even_angles(0, 0.1, 4), 1);  // 0.1 degree bends
    const FaceSet candidates(flat.begin(), flat.end());
    const PassContext context{flat, s.provider, candidates, kTol, kAngle, false};
    IdSet pool(candidates);
    EXPECT_TRUE(seed_pass(context, pool, SeedMode::relaxed, std::cos(kAngle * kDeg), nullptr, accept_all).empty());
    EXPECT_TRUE(pool.empty());
    EXPECT_FALSE(has_bend(s.provider, {}, flat[0], 1.0));
}

TEST(RoundsSeedPass, StaleAndUnusedResultsHalveTheNextBatch) {
    ResultCache<Id, IdHash> cache;
    cache.entries.emplace(7, CachedDetection{DetectError{7, "x"}, {1, 2}});
    cache.entries.emplace(8, CachedDetection{DetectError{8, "x"}, {}});
    const FaceSet free{1};
    EXPECT_TRUE(cached_result_valid(cache, Id{8}, free));
    EXPECT_FALSE(cache.shrink);
    EXPECT_FALSE(cached_result_valid(cache, Id{9}, free));
    EXPECT_FALSE(cache.shrink);
    EXPECT_FALSE(cached_result_valid(cache, Id{7}, free));  // facet 2 was claimed
    EXPECT_TRUE(cache.shrink);
    EXPECT_FALSE(cache.entries.contains(7));
    cache.shrink = false;
    drop_unused(cache, Id{9});  // nothing was made for it
    EXPECT_FALSE(cache.shrink);
    drop_unused(cache, Id{8});  // made ahead, and its seed was claimed before its turn
    EXPECT_TRUE(cache.shrink);
    EXPECT_TRUE(cache.entries.empty());

    EXPECT_EQ(next_batch_size(16, 4, cache.shrink), 8u);
    EXPECT_FALSE(cache.shrink);
    bool shrink = true;
    EXPECT_EQ(next_batch_size(6, 4, shrink), 4u);  // never below the worker count
    EXPECT_EQ(next_batch_size(4, 4, shrink), 8u);
    EXPECT_EQ(next_batch_size(4096, 4, shrink), 4096u);
    shrink = true;
    EXPECT_EQ(next_batch_size(1, 1, shrink), 1u);
}

// Three bores of 48 facets, a long bore of 300 and a facet outside the pool:
// a batch takes one seed of each small bore and two of the long one, and
// every group lends its share again in the next batch.
TEST(RoundsSeedPass, EachGroupOfTouchingFacetsLendsABatchItsShare) {
    StripProvider s;
    std::vector<std::vector<Id>> bores;
    for (int k = 0; k < 3; ++k) bores.push_back(s.cylinder(2, even_angles(0, 7.5, 48), 5, true, 0, 10.0 * k, 0));
    const std::vector<Id> long_bore = s.cylinder(40, even_angles(0, 1.2, 300), 5, true, 0, 0, 100);
    const Id outside = s.add({{0, 0, 50}, {1, 0, 50}, {1, 1, 50}});
    std::vector<Id> seeds;
    for (const auto& b : bores) seeds.insert(seeds.end(), b.begin(), b.end());
    seeds.insert(seeds.end(), long_bore.begin(), long_bore.end());
    const FaceSet ids(seeds.begin(), seeds.end());
    const IdSet pool(ids);
    SeedGroups groups(s.provider, seeds, pool);
    for (int batch = 0; batch < 2; ++batch) {
        groups.clear();
        for (const auto& b : bores) {
            EXPECT_FALSE(groups.full(b[batch]));
            groups.take(b[batch]);
            EXPECT_TRUE(groups.full(b[47 - batch]));
        }
        groups.take(long_bore[0]);
        EXPECT_FALSE(groups.full(long_bore[150]));
        groups.take(long_bore[150]);
        EXPECT_TRUE(groups.full(long_bore[299]));
        EXPECT_FALSE(groups.full(outside));
    }
}

// Bores seeded one after another, with an arc the strict pass refuses: on
// three and eight threads the batches spread over the bores, and the pass
// takes the same rounds, leaves the same pool and traces the same lines as
// on one thread.
TEST(RoundsSeedPass, SpreadBatchesTakeTheRoundsOfOneThread) {
    StripProvider s;
    std::vector<Id> seeds = s.cylinder(5, even_angles(0, 2, 40), 1);  // 80 degrees, refused
    for (int k = 0; k < 12; ++k) {
        const std::vector<Id> bore = s.cylinder(2 + 0.25 * k, even_angles(0, 7.5, 48), 5, true, 0, 10.0 * k, 20);
        seeds.insert(seeds.end(), bore.begin(), bore.end());
    }
    const FaceSet candidates(seeds.begin(), seeds.end());
    const PassContext context{seeds, s.provider, candidates, kTol, kAngle, true};
    std::string first;
    for (const char* threads : {"1", "3", "8"}) {
        setenv("QF_THREADS", threads, 1);
        IdSet pool(candidates);
        std::vector<Shape> taken;
        std::string text = qel::test::traced([&] {
            taken = seed_pass(context, pool, SeedMode::strict, std::cos(kDeg), nullptr, accept_all);
        });
        for (const Shape& r : taken) {
            text += std::to_string(r.facets.size()) + " r " + std::to_string(r.r) + ":";
            for (const Id f : r.facets) text += " " + std::to_string(f);
            text += "\n";
        }
        text += "pool " + std::to_string(pool.size()) + "\n";
        if (first.empty()) {
            first = text;
            EXPECT_EQ(taken.size(), 12u) << text;
            EXPECT_EQ(pool.size(), 40u) << text;
        } else {
            EXPECT_EQ(text, first) << threads << " threads";
        }
    }
    unsetenv("QF_THREADS");
}

TEST(RoundsSeedPass, ErrorTraceKeepsThirtyCharacters) {
    StripProvider s;
    const Id f = s.add({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    const std::string line =
        seed_trace_line(s.provider, f, DetectError{f, "facet widths do not fit a rounding"});
    EXPECT_EQ(line, "seed 0 area=100.00000 -> err facet widths do not fit a roun");
}

// ---- Description and re-measure ---------------------------------------------

TEST(RoundsDescribe, DescriptionKeepsEveryFacetAndCountsTheFits) {
    StripProvider s;
    std::vector<Id> ids = s.cylinder(3, even_angles(0, 10, 6), 2);
    ids.push_back(s.cylinder(3, {60, 160}, 2).front());  // on the cylinder, but wider than a quarter turn
    const auto d = describe_round(s.provider, ids, {0, 0, 1}, Vec3{0, 0, 0}, kTol, kAngle, kRoundGrid);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->shape.facets, ids);
    EXPECT_EQ(d->fits, 6u);
    // Facets along the axis have no circle to fit.
    StripProvider line;
    const Id a = line.add({{1, 0, 0}, {1, 0, 1}, {1, 1, 1}});
    EXPECT_FALSE(describe_round(line.provider, std::vector<Id>{a}, {0, 0, 1}, std::nullopt, kTol, kAngle, 0));
}

// A re-detection that reaches 9 of 10 facets takes its geometry but keeps all 10 ids.
TEST(RoundsDescribe, RemeasureKeepsTheRoundsFacetIds) {
    StripProvider s;
    std::vector<Id> ids = s.cylinder(3, even_angles(0, 10, 9), 2);
    const Id off = s.add({{30, 0, 0}, {30, 1, 0}, {30, 1, 2}, {30, 0, 2}});
    s.link(ids.back(), off);
    ids.push_back(off);
    Shape round = described(s.provider, std::vector<Id>(ids.begin(), ids.end() - 1));
    round.facets = ids;
    round.r_mid = 2.5;
    const Shape out = remeasure_round(s.provider, round, kTol, kAngle, true, kRoundGrid);
    EXPECT_EQ(out.facets, ids);
    EXPECT_NEAR(out.r_mid, 3, 1e-3);
}

// A re-measure the settled test accepts gives itself back when re-measured;
// one whose read inputs moved (here the centre of a narrow short arc, read as
// the axis line) is not accepted.
TEST(RoundsDescribe, RemeasureSettledWhenItsInputsStay) {
    StripProvider s;
    const std::vector<Id> bore = s.cylinder(3, even_angles(0, 15, 24), 2);
    const std::vector<Id> arc = s.cylinder(3, even_angles(100, 10, 4), 1);
    Shape off_radius = described(s.provider, bore);
    off_radius.r_mid = 2.5;
    Shape off_centre = described(s.provider, arc);
    ASSERT_TRUE(off_centre.ambiguous());
    off_centre.centre = qel::step::add(off_centre.centre, {0, 0, 0.3});  // along the axis
    const struct {
        Shape before;
        bool settled;
    } cases[] = {{described(s.provider, bore), true}, {off_radius, true}, {off_centre, false}};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Shape after = remeasure_round(s.provider, cases[i].before, kTol, kAngle, true, kRoundGrid);
        EXPECT_EQ(remeasure_settled(cases[i].before, after), cases[i].settled) << "case " << i;
        if (!cases[i].settled) continue;
        const Shape again = remeasure_round(s.provider, after, kTol, kAngle, true, kRoundGrid);
        EXPECT_EQ(again.facets, after.facets) << "case " << i;
        EXPECT_EQ(again.axis, after.axis) << "case " << i;
        EXPECT_EQ(again.centre, after.centre) << "case " << i;
        EXPECT_EQ(again.r_mid, after.r_mid) << "case " << i;
        EXPECT_EQ(again.r, after.r) << "case " << i;
        EXPECT_EQ(again.sweep, after.sweep) << "case " << i;
        EXPECT_EQ(again.len, after.len) << "case " << i;
        EXPECT_EQ(again.rms, after.rms) << "case " << i;
        EXPECT_EQ(again.full, after.full) << "case " << i;
    }
}

// ---- Profile refit ---------------------------------------------------------

TEST(RoundsProfile, RefitTakesARadiusChangeOfOnePercentNotOfAThirdOfOne) {
    StripProvider s;
    const std::vector<Id> ids = s.cylinder(1, even_angles(0, 15, 24), 10);
    const Shape exact = described(s.provider, ids);
    ASSERT_NEAR(exact.len, 10, 1e-9);
    for (const auto& [off, taken] : {std::pair{0.003, false}, {0.01, true}}) {
        Shape in = exact;
        in.r_mid = 1 + off;
        const Shape out = detect_profile(s.provider, in, false, 0.02, kAngle, 0);
        if (taken) {
            EXPECT_NEAR(out.r_mid, 1, 1e-9);
            EXPECT_EQ(out.r, out.r_mid);  // no grid, no snapping
        } else {
            EXPECT_EQ(out.r_mid, in.r_mid);
        }
        EXPECT_EQ(out.axis, in.axis);
        EXPECT_EQ(out.facets, ids);
    }
    Shape cone = exact;
    cone.taper = 0.01;
    cone.r_mid = 1.01;
    EXPECT_EQ(detect_profile(s.provider, cone, true, 0.02, kAngle, 0).r_mid, 1.01);
    EXPECT_THROW(median_cylinder_residual({}, {0, 0, 0}, {0, 0, 1}, 1), std::exception);
}

// ---- Coaxial merge -----------------------------------------------------

Shape arc_shape(double r_mid, double sweep, Vec3 centre = {0, 0, 0}) {
    Shape s;
    s.axis = {0, 0, 1};
    s.centre = centre;
    s.r_mid = r_mid;
    s.sweep = sweep;
    s.sense = -1;
    return s;
}

TEST(RoundsCoaxialMerge, CandidateRoutes) {
    const double t = kTol;
    struct Case {
        Shape a, b;
        MergeRoute route;
    };
    Shape full_a = arc_shape(5, 360), full_b = arc_shape(5 + 2 * t, 360, {t, 0, 0});
    full_a.full = full_b.full = true;
    Shape apart = full_b;
    apart.r_mid = 5 + 2.1 * t;
    Shape boss = full_b;
    boss.sense = 1;
    Shape tapered = full_b;
    tapered.taper = 0.11;
    const std::vector<Case> cases{
        {full_a, full_b, MergeRoute::same_cylinder},
        {full_a, apart, MergeRoute::none},
        {full_a, boss, MergeRoute::none},
        {full_a, tapered, MergeRoute::none},
        {arc_shape(10, 20), arc_shape(10.3, 40, {0.3, 0, 0}), MergeRoute::arcs},
        {arc_shape(10, 30), arc_shape(10.3, 40, {0.3, 0, 0}), MergeRoute::none},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(merge_candidate(cases[i].a, cases[i].b, t, kAngle), cases[i].route) << "case " << i;
}

TEST(RoundsCoaxialMerge, TwoHalvesOfOneBoreMergeByDetection) {
    StripProvider s;
    const std::vector<Id> ids = s.cylinder(3, even_angles(0, 15, 24), 2);
    std::vector<Shape> rounds{described(s.provider, {ids.begin(), ids.begin() + 12}),
                              described(s.provider, {ids.begin() + 12, ids.end()})};
    coaxial_merge(s.provider, rounds, kTol, kAngle);
    ASSERT_EQ(rounds.size(), 1u);
    EXPECT_TRUE(rounds[0].full);
    EXPECT_EQ(FaceSet(rounds[0].facets.begin(), rounds[0].facets.end()), FaceSet(ids.begin(), ids.end()));
}

TEST(RoundsCoaxialMerge, TwoNarrowArcsMergeByDescription) {
    StripProvider s;
    const std::vector<Id> ids = s.cylinder(1, even_angles(0, 10, 4), 10);
    Shape a = described(s.provider, {ids[0], ids[1]});
    Shape b = described(s.provider, {ids[2], ids[3]});
    b.r_mid += 0.03;  // a poorly measured narrow arc: radius and axis line off together
    b.centre = qel::step::add(b.centre, {0.03, 0, 0});
    ASSERT_EQ(merge_candidate(a, b, kTol, kAngle), MergeRoute::arcs);
    std::vector<Shape> rounds{a, b};
    coaxial_merge(s.provider, rounds, kTol, kAngle);
    ASSERT_EQ(rounds.size(), 1u);
    EXPECT_EQ(rounds[0].facets, ids);
    EXPECT_NEAR(rounds[0].r_mid, 1, 1e-6);
}

// Two halves of one bore are passed over when both carry the settled flag
// (their caller tried them before); a flag without that bit does not count,
// and the flags follow the rounds, the merged one getting 0.
TEST(RoundsCoaxialMerge, APairOfSettledRoundsIsPassedOver) {
    StripProvider s;
    const std::vector<Id> ids = s.cylinder(3, even_angles(0, 15, 24), 2);
    const std::vector<Shape> halves{described(s.provider, {ids.begin(), ids.begin() + 12}),
                                    described(s.provider, {ids.begin() + 12, ids.end()})};
    const struct {
        std::vector<std::uint8_t> flags, left;
    } cases[] = {
        {{kSettledRound, kSettledRound}, {kSettledRound, kSettledRound}},
        {{kSettledRound, 0}, {0}},
        {{kSettledRound | 2, 2}, {0}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        std::vector<Shape> rounds = halves;
        std::vector<std::uint8_t> flags = cases[i].flags;
        coaxial_merge(s.provider, rounds, kTol, kAngle, &flags);
        EXPECT_EQ(rounds.size(), cases[i].left.size()) << "case " << i;
        EXPECT_EQ(flags, cases[i].left) << "case " << i;
    }
    std::vector<Shape> rounds = halves;
    std::vector<std::uint8_t> one_flag{kSettledRound};
    EXPECT_THROW(coaxial_merge(s.provider, rounds, kTol, kAngle, &one_flag), std::exception);
}

// A refused pair is tried once in the step, even after another pair merged.
TEST(RoundsCoaxialMerge, ARefusedPairIsNeverTriedAgain) {
    StripProvider s;
    // Rounds 0 and 1: a bore of 16 facets and a strip of the same axis and
    // radius whose facets do not lie on it (refused). Rounds 2 and 3: two halves.
    const std::vector<Id> bore = s.cylinder(3, even_angles(0, 22.5, 16), 2);
    const std::vector<Id> skew = s.cylinder(3.5, even_angles(0, 30, 3), 2, true, 2);
    s.link(bore[0], skew[0]);
    const std::vector<Id> other = s.cylinder(3, even_angles(0, 15, 24), 2, true, 50, 20, 0);
    Shape off = described(s.provider, skew);
    off.r_mid = 3;
    off.len = 2;
    std::vector<Shape> rounds{described(s.provider, bore), off,
                              described(s.provider, {other.begin(), other.begin() + 12}),
                              described(s.provider, {other.begin() + 12, other.end()})};
    ASSERT_EQ(merge_candidate(rounds[0], rounds[1], kTol, kAngle), MergeRoute::same_cylinder);
    const std::string trace = qel::test::traced([&] { coaxial_merge(s.provider, rounds, kTol, kAngle); });
    EXPECT_EQ(rounds.size(), 3u);
    std::size_t tries = 0;
    for (std::size_t at = trace.find("merge try a(n=16"); at != std::string::npos;
         at = trace.find("merge try a(n=16", at + 1))
        ++tries;
    EXPECT_EQ(tries, 1u) << trace;
}

// A bore in three pieces, the middle one measured off: the first piece meets
// no partner in the first scan, the second merges with the third, and the
// next scan comes back to the first piece, which now meets the merged round:
// the first piece is the scanning round of the second merge, as in a scan
// from the start.
TEST(RoundsCoaxialMerge, ARoundThatMetNothingMeetsTheRoundOfALaterMerge) {
    StripProvider s;
    const std::vector<Id> bore = s.cylinder(3, even_angles(0, 10, 36), 2);
    Shape a = described(s.provider, {bore.begin(), bore.begin() + 12});
    Shape b = described(s.provider, {bore.begin() + 12, bore.begin() + 24});
    Shape c = described(s.provider, {bore.begin() + 24, bore.end()});
    b.r_mid += 3 * kTol;
    c.r_mid += 4 * kTol;
    ASSERT_EQ(merge_candidate(a, b, kTol, kAngle), MergeRoute::none);
    ASSERT_EQ(merge_candidate(a, c, kTol, kAngle), MergeRoute::none);
    ASSERT_EQ(merge_candidate(b, c, kTol, kAngle), MergeRoute::same_cylinder);
    std::vector<Shape> rounds{a, b, c};
    const std::string trace = qel::test::traced([&] { coaxial_merge(s.provider, rounds, kTol, kAngle); });
    ASSERT_EQ(rounds.size(), 1u) << trace;
    EXPECT_EQ(FaceSet(rounds[0].facets.begin(), rounds[0].facets.end()), FaceSet(bore.begin(), bore.end()));
    // Only attempts with a round of 16 facets or more are traced: the second merge's.
    EXPECT_NE(trace.find("merge try a(n=12 "), std::string::npos) << trace;
    EXPECT_EQ(trace.find("merge try a(n=24 "), std::string::npos) << trace;
}

// Two bores in pieces and a refused strip: the attempts made ahead on eight
// threads give the rounds and the trace of one thread, merge for merge.
TEST(RoundsCoaxialMerge, SameMergesAndTraceForOneAndEightThreads) {
    StripProvider s;
    const std::vector<Id> bore = s.cylinder(3, even_angles(0, 7.5, 48), 2);
    const std::vector<Id> other = s.cylinder(2, even_angles(0, 10, 36), 2, true, 50, 20, 0);
    const std::vector<Id> skew = s.cylinder(3.5, even_angles(0, 30, 3), 2, true, 2);
    s.link(bore[0], skew[0]);
    Shape off = described(s.provider, skew);
    off.r_mid = 3;
    off.len = 2;
    std::vector<Shape> start{off};
    for (std::size_t k = 0; k < 6; ++k) {
        start.push_back(described(s.provider, {bore.begin() + 8 * k, bore.begin() + 8 * k + 8}));
        start.push_back(described(s.provider, {other.begin() + 6 * k, other.begin() + 6 * k + 6}));
    }
    std::string first_trace, first_rounds;
    for (const char* threads : {"1", "8"}) {
        setenv("QF_THREADS", threads, 1);
        std::vector<Shape> rounds = start;
        const std::string trace = qel::test::traced([&] { coaxial_merge(s.provider, rounds, kTol, kAngle); });
        std::string text;
        for (const Shape& r : rounds) {
            text += std::to_string(r.facets.size()) + ":";
            for (const Id f : r.facets) text += " " + std::to_string(f);
            text += " r " + std::to_string(r.r_mid) + "\n";
        }
        if (first_rounds.empty()) {
            first_rounds = text;
            first_trace = trace;
            EXPECT_EQ(rounds.size(), 3u) << text;
            EXPECT_NE(trace.find("merge try"), std::string::npos);
        } else {
            EXPECT_EQ(text, first_rounds);
            EXPECT_EQ(trace, first_trace);
        }
    }
    unsetenv("QF_THREADS");
}

// A bore in three traced pieces: the attempts made ahead on several threads
// include the second piece with the third, but the first merge takes the
// second piece, so that attempt is dropped and the merged round is tried with
// the third instead, as one thread does it: two tries, one round.
TEST(RoundsCoaxialMerge, AnAttemptMadeAheadWithAMergedRoundIsMadeAgain) {
    StripProvider s;
    const std::vector<Id> bore = s.cylinder(3, even_angles(0, 7.5, 48), 2);
    const std::vector<Shape> start{described(s.provider, {bore.begin(), bore.begin() + 16}),
                                   described(s.provider, {bore.begin() + 16, bore.begin() + 32}),
                                   described(s.provider, {bore.begin() + 32, bore.end()})};
    ASSERT_EQ(merge_candidate(start[1], start[2], kTol, kAngle), MergeRoute::same_cylinder);
    std::string one_thread;
    for (const char* threads : {"1", "3", "8"}) {
        setenv("QF_THREADS", threads, 1);
        std::vector<Shape> rounds = start;
        const std::string trace = qel::test::traced([&] { coaxial_merge(s.provider, rounds, kTol, kAngle); });
        ASSERT_EQ(rounds.size(), 1u) << threads << " threads\n" << trace;
        EXPECT_TRUE(rounds[0].full);
        EXPECT_EQ(FaceSet(rounds[0].facets.begin(), rounds[0].facets.end()), FaceSet(bore.begin(), bore.end()));
        std::size_t tries = 0;
        for (std::size_t at = trace.find("merge try"); at != std::string::npos; at = trace.find("merge try", at + 1))
            ++tries;
        EXPECT_EQ(tries, 2u) << threads << " threads\n" << trace;
        EXPECT_NE(trace.find("merge try a(n=32 "), std::string::npos) << threads << " threads\n" << trace;
        if (one_thread.empty())
            one_thread = trace;
        else
            EXPECT_EQ(trace, one_thread) << threads << " threads";
    }
    unsetenv("QF_THREADS");
}

// ---- Sagitta and quartile ---------------------------------------------

TEST(RoundsSagitta, FacetStepAndSagitta) {
    StripProvider s;
    Shape full = described(s.provider, s.cylinder(2, even_angles(0, 10, 36), 1));
    ASSERT_TRUE(full.full);
    const auto [step, sag] = facet_sagitta(s.provider, full);
    EXPECT_NEAR(step, 10, 1e-9);
    EXPECT_NEAR(sag / full.r_mid, 0.0038053, 1e-7);

    // Gaps 3, 6, 9 and 12 give the upper middle one.
    Shape gaps = described(s.provider, s.cylinder(2, {-1, 1, 5, 13, 23, 37}, 1, true, 10));  // normals 0, 3, 9, 18, 30
    EXPECT_NEAR(facet_sagitta(s.provider, gaps).first, 9, 1e-9);
    // One facet (no gap) gives the step 0.5.
    Shape one = gaps;
    one.facets.resize(1);
    one.full = false;
    EXPECT_EQ(facet_sagitta(s.provider, one).first, 0.5);
}

TEST(RoundsSagitta, LowerQuartile) {
    EXPECT_EQ(lower_quartile({4, 1, 3, 2}), 1);
    EXPECT_EQ(lower_quartile({5, 1, 4, 2, 3}), 2);
    EXPECT_THROW(lower_quartile({}), std::exception);
}

TEST(RoundsSagitta, MedianNeedsTwentyRoundsAndSkipsConeFans) {
    StripProvider s;
    std::vector<Shape> rounds;
    for (int k = 0; k < 20; ++k) {
        const double step = 2.0 + k;  // sagittas grow with k
        rounds.push_back(described(s.provider, s.cylinder(2, even_angles(0, step, 3), 1, true, 10.0 * k)));
    }
    std::vector<Shape> nineteen(rounds.begin(), rounds.begin() + 19);
    EXPECT_EQ(find_tori(s.provider, nineteen, kTol).median_sagitta, 0.0);
    const TorusFinding twenty = find_tori(s.provider, rounds, kTol);
    EXPECT_EQ(twenty.rounds.size(), 20u);
    EXPECT_EQ(twenty.median_sagitta, facet_sagitta(s.provider, rounds[10]).second);  // the 11th smallest
    EXPECT_TRUE(twenty.first_blends.empty() && twenty.second_blends.empty());
}

TEST(RoundsProbe, RaisedToleranceIsHalfTheSagittaRoundedUp) {
    EXPECT_EQ(raised_tolerance(0.0123, 0.005), 0.007);  // 0.05 mm becomes 0.07 mm
    EXPECT_FALSE(raised_tolerance(0.01, 0.005));          // not above 2 tol
    EXPECT_FALSE(raised_tolerance(0, 0.005));
    EXPECT_FALSE(raised_tolerance(std::nan(""), 0.005));
}

}  // namespace

}  // namespace facet_rounds_find_parts_test
