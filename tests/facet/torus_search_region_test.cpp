#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "qel/core/fault.hpp"
#include "qel/facet/parallel/parallel.hpp"
#include "qel/facet/torus/region_fit.hpp"
#include "qel/facet/torus/region_search.hpp"
#include "qel/facet/torus/round_graphs.hpp"
#include "torus_fixtures.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_torus_search_region_test {

using namespace qel::facet;
using namespace qel::test;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A scripted fit: a score per accepted set, "no fit" for every other set.
// Records the sets it was asked for. The candidate carries the set as rounds.
struct Script {
    std::map<RoundKey, double> scores;
    std::vector<RoundKey> calls;
    MaybeScored operator()(const RoundKey& key) {
        calls.push_back(key);
        const auto it = scores.find(key);
        if (it == scores.end())
            return std::nullopt;
        SphereForm s;
        s.rounds.assign(key.begin(), key.end());
        return ScoredCandidate{s, it->second};
    }
};

struct Search {
    Region region;
    std::vector<Id> visited;
    std::vector<RoundKey> calls;
};

Search run(const std::vector<RoundKey>& n, Script script, const IdHashSet& excluded = {}, Id seed = 0) {
    Search s;
    s.region = search_region(n, excluded, seed, [&](const RoundKey& k) { return script(k); }, s.visited);
    s.calls = script.calls;
    return s;
}

std::vector<Id> rounds_of(const Region& r) { return std::get<SphereForm>(*r.candidate).rounds; }

}  // namespace

TEST(TorusSearchRegion, SeedsWithoutTriplesGiveNoFit) {
    {
        // All neighbours excluded: no call, nothing visited.
        const Search s = run({{1, 2}, {0}, {0}}, {}, {1, 2});
        EXPECT_FALSE(s.region.candidate);
        EXPECT_TRUE(s.calls.empty());
        EXPECT_TRUE(s.visited.empty());
    }
    {
        // One near round and no second ring.
        const Search s = run({{1}, {0}}, {});
        EXPECT_FALSE(s.region.candidate);
        EXPECT_TRUE(s.calls.empty());
        EXPECT_EQ(s.visited, std::vector<Id>{1});
    }
}

TEST(TorusSearchRegion, TriplesComeInOrderAndTheFirstBestWins) {
    // Seed 0: near rounds 1, 2, 3 (1 and 2 also neighbours of each other);
    // second ring: 4 from 1, 5 and 4 from 2.
    const std::vector<RoundKey> n{{1, 2, 3}, {0, 2, 4}, {0, 1, 4, 5}, {0}, {1, 2}, {2}};
    const std::vector<RoundKey> order{{0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {0, 1, 4}, {0, 2, 4}, {0, 2, 5}};
    struct Case {
        std::string name;
        std::map<RoundKey, double> scores;
        RoundKey best;
    };
    const std::vector<Case> cases{
        {"equal scores: the pair of near rounds first", {{{0, 1, 4}, 1}, {{0, 2, 3}, 1}}, {0, 2, 3}},
        {"equal second-ring scores: the earlier", {{{0, 2, 5}, 1}, {{0, 2, 4}, 1}}, {0, 2, 4}},
        {"strictly smaller wins", {{{0, 1, 2}, 2}, {{0, 2, 5}, 1}}, {0, 2, 5}},
        {"NaN never replaces a best", {{{0, 1, 3}, 1}, {{0, 1, 4}, kNaN}}, {0, 1, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script script;
        script.scores = c.scores;
        const Search s = run(n, script);
        ASSERT_GE(s.calls.size(), order.size());
        EXPECT_EQ(std::vector<RoundKey>(s.calls.begin(), s.calls.begin() + 6), order);
        EXPECT_EQ(s.region.rounds, c.best);  // no larger set is scripted, so the triple stays
        EXPECT_EQ(rounds_of(s.region), std::vector<Id>(c.best.begin(), c.best.end()));
    }
}

TEST(TorusSearchRegion, GrowthRetriesRefusedRoundsAfterAPassThatGrew) {
    // Chain 0-1-2 with 3 and 4 beside 2: {0,1,2,3} is refused at first, then
    // accepted once 4 has joined.
    const std::vector<RoundKey> n{{1, 2}, {0}, {0, 3, 4}, {2}, {2}};
    Script script;
    script.scores = {{{0, 1, 2}, 0.5}, {{0, 1, 2, 4}, 0.4}, {{0, 1, 2, 3, 4}, 0.3}};
    const Search s = run(n, script);
    EXPECT_EQ(s.region.rounds, (RoundKey{0, 1, 2, 3, 4}));
    EXPECT_EQ(rounds_of(s.region), (std::vector<Id>{0, 1, 2, 3, 4}));
    const std::vector<RoundKey> calls{{0, 1, 2}, {0, 2, 3}, {0, 2, 4}, {0, 1, 2, 3}, {0, 1, 2, 4}, {0, 1, 2, 3, 4}};
    EXPECT_EQ(s.calls, calls);

    // Refused again after a pass that did not grow: the search ends.
    script.scores.erase({0, 1, 2, 3, 4});
    const Search t = run(n, script);
    EXPECT_EQ(t.region.rounds, (RoundKey{0, 1, 2, 4}));
    EXPECT_EQ(t.calls.size(), 6u);
    EXPECT_EQ(rounds_of(t.region), (std::vector<Id>{0, 1, 2, 4}));
}

TEST(TorusSearchRegion, FitsHandedAheadFollowTheSearchAndChangeNothing) {
    struct Case {
        std::string name;
        std::vector<RoundKey> n;
        std::map<RoundKey, double> scores;
        std::size_t window;
        std::vector<std::vector<RoundKey>> handed;  // the growth steps' hand-overs, in order
        std::size_t refill = 0;
    };
    // A chain 2-3-4-5-6-7 from the seed's triple, with 8 off 4 refused: while fits
    // are accepted the hand-over follows the growth, with 8 joining after 7.
    const std::vector<RoundKey> chain{{1, 2}, {0}, {0, 3}, {2, 4}, {3, 5, 8}, {4, 6}, {5, 7}, {6}, {4}};
    std::map<RoundKey, double> grows{{{0, 1, 2}, 1}};
    for (Id last = 3; last <= 7; ++last) {
        RoundKey k;
        for (Id r = 0; r <= last; ++r)
            k.insert(r);
        grows[k] = 1;
    }
    // Seed 0 with near rounds 1 and 2, and 3, 4, 5 beyond 1, all refused: after
    // the first refusal the hand-over is the triple with each next round.
    const std::vector<RoundKey> star{{1, 2}, {0, 3, 4, 5}, {0}, {1}, {1}, {1}};
    const std::vector<Case> cases{
        {"accepted chain",
         chain,
         grows,
         8,
         {{{0, 1, 2, 3}, {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5, 6}, {0, 1, 2, 3, 4, 5, 6, 7},
           {0, 1, 2, 3, 4, 5, 6, 7, 8}}}},
        {"accepted chain, window 2",
         chain,
         grows,
         2,
         {{{0, 1, 2, 3}, {0, 1, 2, 3, 4}},
          {{0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5, 6}},
          {{0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7, 8}}}},
        // A full window is handed again once the search reaches its last two
        // sets; a short one already holds all that was guessed.
        {"accepted chain, window 4, refill 2",
         chain,
         grows,
         4,
         {{{0, 1, 2, 3}, {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5, 6}},
          {{0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5, 6}, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
          {{0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7, 8}}},
         2},
        {"refusals",
         star,
         {{{0, 1, 2}, 1}},
         8,
         {{{0, 1, 2, 3}, {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4, 5}}, {{0, 1, 2, 4}, {0, 1, 2, 5}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script plain_script;
        plain_script.scores = c.scores;
        const Search plain = run(c.n, plain_script);

        // Every fit the search asks for must have been handed over before it.
        Script script;
        script.scores = c.scores;
        std::vector<std::vector<RoundKey>> handed;
        std::vector<RoundKey> seen;
        bool unseen = false;
        const FitsAhead lookahead{c.window,
                                  [&](const std::vector<RoundKey>& keys) {
                                      handed.push_back(keys);
                                      seen.insert(seen.end(), keys.begin(), keys.end());
                                  },
                                  c.refill};
        Search s;
        s.region = search_region(
            c.n, {}, 0,
            [&](const RoundKey& k) {
                unseen = unseen || std::find(seen.begin(), seen.end(), k) == seen.end();
                return script(k);
            },
            s.visited, {}, lookahead);
        EXPECT_FALSE(unseen);
        EXPECT_EQ(s.region.rounds, plain.region.rounds);
        EXPECT_EQ(s.visited, plain.visited);
        EXPECT_EQ(script.calls, plain.calls);
        ASSERT_FALSE(handed.empty());
        EXPECT_EQ(handed.front(), std::vector<RoundKey>(plain.calls.begin(), plain.calls.begin() + handed.front().size()))
            << "the triples first";
        EXPECT_EQ(std::vector<std::vector<RoundKey>>(handed.begin() + 1, handed.end()), c.handed);
    }
}

TEST(TorusSearchRegion, AFaultOfAFitMadeBehindReachesTheSearch) {
    // A chain whose fifth set faults: whether a helper or the search fits it
    // first, the search meets the fault through the cache, and no helper lets
    // it out of its thread.
    const std::vector<RoundKey> chain{{1, 2}, {0}, {0, 3}, {2, 4}, {3, 5}, {4, 6}, {5, 7}, {6}};
    const RoundKey faulty{0, 1, 2, 3, 4, 5};
    for (const std::size_t helpers : {1u, 2u, 7u}) {
        SCOPED_TRACE(helpers);
        FitCache cache;
        const RoundSetFit fit = [&](const RoundKey& key) {
            return cached_fit(cache, key, [&](const RoundKey& k) -> MaybeScored {
                if (k == faulty)
                    throw std::runtime_error("fit fault");
                SphereForm s;
                s.rounds.assign(k.begin(), k.end());
                return ScoredCandidate{s, 1};
            });
        };
        FitsBehind behind([&](const RoundKey& k) { fit(k); }, helpers);
        const FitsAhead lookahead{4, [&](const std::vector<RoundKey>& keys) { behind.hand(keys); }, 2};
        std::vector<Id> visited;
        EXPECT_THROW(search_region(chain, {}, 0, fit, visited, {}, lookahead), std::runtime_error);
    }
}

TEST(TorusSearchRegion, JobsSortVisitedListsAndStopOnTheFlag) {
    const std::vector<RoundKey> n{{1, 2}, {0, 2, 3}, {0, 1, 3}, {1, 2}};
    const std::vector<Id> items{0, 3};
    const IdHashSet excluded;
    std::mutex lock;
    Script script;
    script.scores = {{{0, 1, 2}, 1}, {{0, 1, 2, 3}, 1}, {{1, 2, 3}, 1}};
    const TorusSearchContext context{n, excluded,
                                     [&](const RoundKey& k) {
                                         std::lock_guard held(lock);
                                         return script(k);
                                     },
                                     items};
    std::atomic<bool> stop{false};
    const auto r = torus_search_job(context, 0, stop);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->item, 0u);
    EXPECT_EQ(r->region, (RoundKey{0, 1, 2, 3}));
    EXPECT_EQ(r->visited, (std::vector<Id>{1, 2, 3}));  // 3 was met three times
    EXPECT_THROW(torus_search_job(context, 2, stop), qel::InternalFault);

    // Stopped before: no fit is asked for and nothing returns.
    stop = true;
    const std::size_t calls = script.calls.size();
    EXPECT_FALSE(torus_search_job(context, 1, stop));
    EXPECT_EQ(script.calls.size(), calls);
    EXPECT_FALSE(fit_unless_stopped(stop, context.fit, {0, 1, 2}));

    // Stopped during the search: the job returns nothing.
    std::atomic<bool> late{false};
    const TorusSearchContext stopping{n, excluded,
                                      [&](const RoundKey& k) {
                                          late = true;
                                          return script(k);
                                      },
                                      items};
    EXPECT_FALSE(torus_search_job(stopping, 0, late));
}

TEST(TorusSearchRegion, TorusRegionsAreTheSameForOneAndEightThreads) {
    SlicedTorus t = sliced_torus(elbow_torus(), 0, 90, 12, 12);
    const RoundGraphs g =
        round_graphs(t.rounds, t.provider, facet_owners(t.rounds), straight_strips(t.rounds, t.provider));
    const std::vector<Id> items = seed_order(t.rounds);
    const IdHashSet excluded{11};
    const RoundFitContext fit_context{t.provider, t.rounds, 0.01, kRadiusStep};
    std::vector<std::map<std::uint64_t, RegionResult>> runs;
    // The lead search's coming fits made ahead through the same cache: on
    // workers of their own at each hand-over, or by helpers that keep fitting
    // beside the search (with one, two and seven helpers).
    enum class Ahead { none, batches, behind };
    for (const auto& [threads, ahead] :
         {std::pair{"1", Ahead::none}, std::pair{"8", Ahead::none}, std::pair{"8", Ahead::batches},
          std::pair{"1", Ahead::behind}, std::pair{"3", Ahead::behind}, std::pair{"8", Ahead::behind}})
        with_threads(threads, [&] {
            FitCache cache;
            const RoundSetFit fit = [&](const RoundKey& k) {
                return torus_region_fit(fit_context, cache, k, TorusVariant::ordinary);
            };
            FitsBehind behind([&](const RoundKey& k) { fit(k); }, std::max<std::size_t>(worker_count() - 1, 1));
            FitsAhead lookahead;
            if (ahead == Ahead::batches)
                lookahead = {8, [&](const std::vector<RoundKey>& keys) {
                                 parallel_map(keys.size(), [&](std::uint64_t i) { return fit(keys[i]).has_value(); });
                             }};
            else if (ahead == Ahead::behind)
                lookahead = {4, [&](const std::vector<RoundKey>& keys) { behind.hand(keys); }, 2};
            const TorusSearchContext context{g.shorts, excluded, fit, items, nullptr, lookahead};
            std::map<std::uint64_t, RegionResult> results;
            for (auto& [k, r] : torus_search_batch(context))
                results.emplace(k, std::move(r));
            runs.push_back(std::move(results));
        });
    ASSERT_EQ(runs[0].size(), items.size());  // one thread: every item has a result
    for (std::size_t run = 1; run < runs.size(); ++run) {
        ASSERT_TRUE(runs[run].contains(0));
        for (const auto& [k, r] : runs[run]) {
            const RegionResult& one = runs[0].at(k);
            EXPECT_EQ(r.region, one.region);
            EXPECT_EQ(r.visited, one.visited);
            ASSERT_EQ(r.candidate.has_value(), one.candidate.has_value());
            if (r.candidate) {
                const auto& a = std::get<TorusForm>(*r.candidate);
                const auto& b = std::get<TorusForm>(*one.candidate);
                EXPECT_EQ(a.major, b.major);
                EXPECT_EQ(a.minor, b.minor);
                EXPECT_EQ(a.centre, b.centre);
            }
        }
    }
    // The whole chain but the excluded slice is one torus.
    const RegionResult& first = runs[0].at(0);
    ASSERT_TRUE(first.candidate);
    EXPECT_EQ(first.region.size(), 11u);
    EXPECT_FALSE(first.region.contains(11));
    EXPECT_NEAR(std::get<TorusForm>(*first.candidate).minor, 0.5, 1e-6);
}

TEST(TorusSearchRegion, SphereRunGrowsSlicesOfABall) {
    // Latitude bands of a ball as short rounds about tilted axes; the sphere
    // test needs axes that spread, so every band's axis leans a little more.
    Provider pv;
    std::vector<Shape> rounds;
    const Vec3 c{0.3, -0.2, 0.1};
    std::vector<std::vector<Id>> bands;
    for (int b = 0; b < 6; ++b) {
        SpherePatch p = add_sphere_patch(pv, c, 0.5, 0, 360, 12, -60 + 20.0 * b, -40 + 20.0 * b, 1);
        Shape s;
        s.facets = p.all();
        s.axis = qel::step::normalized(Vec3{0.1 * b, 0, 1});
        s.centre = c;
        s.r = s.r_mid = 0.5;
        s.len = 0.1;
        rounds.push_back(s);
        bands.push_back(s.facets);
    }
    for (int b = 0; b + 1 < 6; ++b)
        for (int i = 0; i < 12; ++i)
            link(pv, bands[b][i], bands[b + 1][i]);
    const RoundGraphs g = round_graphs(rounds, pv, facet_owners(rounds), straight_strips(rounds, pv));
    const std::vector<Id> items{0, 1, 2, 3, 4, 5};
    const IdHashSet excluded;
    const RoundFitContext sphere{pv, rounds, 0.01, kRadiusStep};
    std::vector<RoundKey> regions;
    for (const char* threads : {"1", "8"})
        with_threads(threads, [&] {
            FitCache cache;
            const SphereGrowContext context{g.shorts, excluded, cache, sphere, items};
            for (auto& [k, r] : torus_grow_batch(context))
                if (k == 0) {
                    ASSERT_TRUE(r.candidate);
                    EXPECT_NEAR(std::get<SphereForm>(*r.candidate).r, 0.5, 1e-9);
                    regions.push_back(r.region);
                }
        });
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ(regions[0], (RoundKey{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(regions[1], regions[0]);
}

namespace {

// A chain of rounds 0-1-...-6 and a round 7 without neighbours; every set fits.
struct ClaimBatch {
    std::vector<RoundKey> n{{1}, {0, 2}, {1, 3}, {2, 4}, {3, 5}, {4, 6}, {5}, {}};
    IdHashSet excluded;
    std::vector<Id> items;
    ClaimedAhead ahead;
    std::size_t calls = 0;

    ClaimBatch(std::vector<Id> seeds, std::size_t leading, bool sure)
        : items(std::move(seeds)), ahead(8, [sure](const RoundKey&) { return sure; }) {
        ahead.start(items.size(), leading);
    }

    // Runs item k on this thread; the fit calls it made go to `calls`.
    RegionResult job(std::uint64_t k) {
        calls = 0;
        const TorusSearchContext context{n, excluded,
                                         [&](const RoundKey& key) -> MaybeScored {
                                             ++calls;
                                             SphereForm s;
                                             s.rounds.assign(key.begin(), key.end());
                                             return ScoredCandidate{s, 1};
                                         },
                                         items, &ahead};
        std::atomic<bool> stop{false};
        auto r = torus_search_job(context, k, stop);
        if (!r)
            throw std::runtime_error("no result");
        return std::move(*r);
    }
};

}  // namespace

TEST(TorusSearchRegion, ItemsGiveUpOnRoundsAnEarlierItemIsSureToTake) {
    const RoundKey chain{0, 1, 2, 3, 4, 5, 6};
    {
        // The first item claims the chain as it grows (and is not stopped by
        // its own claims); the item seeded at its far end then fits nothing.
        ClaimBatch b({0, 6}, 2, true);
        EXPECT_EQ(b.job(0).region, chain);
        const RegionResult r = b.job(1);
        EXPECT_TRUE(r.gave_up);
        EXPECT_FALSE(r.candidate);
        EXPECT_EQ(b.calls, 0u);
    }
    {
        // The first item (a round without neighbours) comes to nothing: the
        // second becomes the lead, and the chain it found already is claimed.
        ClaimBatch b({7, 0, 6}, 3, true);
        EXPECT_EQ(b.job(1).region, chain);
        const RegionResult before = b.job(2);
        EXPECT_FALSE(before.gave_up);
        EXPECT_EQ(before.region, chain);
        EXPECT_FALSE(b.job(0).candidate);
        EXPECT_TRUE(b.job(2).gave_up);
        EXPECT_EQ(b.calls, 0u);
    }
    // No claim when the second item is past the leading ones (the run looks
    // at another cached result first), nor when the run may still refuse a region.
    for (const auto& [leading, sure] : {std::pair{std::size_t{1}, true}, std::pair{std::size_t{3}, false}}) {
        ClaimBatch b({7, 0, 6}, leading, sure);
        b.job(1);
        b.job(0);
        const RegionResult r = b.job(2);
        EXPECT_FALSE(r.gave_up) << leading;
        EXPECT_EQ(r.region, chain) << leading;
    }
}

TEST(TorusSearchRegion, ItemsBesideTheFirstGiveUpWhenToldToYield) {
    // The chain 0-...-6 of ClaimBatch, every set fitting; `yield` says yes to
    // sets of four rounds or more.
    ClaimBatch b({0, 6}, 0, false);
    std::vector<RoundKey> asked;
    const YieldBeside yield = [&](const RoundKey& key) {
        asked.push_back(key);
        return key.size() >= 4;
    };
    std::size_t calls = 0;
    const TorusSearchContext context{b.n, b.excluded,
                                     [&](const RoundKey& key) -> MaybeScored {
                                         ++calls;
                                         SphereForm s;
                                         s.rounds.assign(key.begin(), key.end());
                                         return ScoredCandidate{s, 1};
                                     },
                                     b.items, nullptr, {}, yield};
    std::atomic<bool> stop{false};
    // The first item is never asked and grows over the whole chain.
    const auto lead = torus_search_job(context, 0, stop);
    ASSERT_TRUE(lead);
    EXPECT_FALSE(lead->gave_up);
    EXPECT_EQ(lead->region, (RoundKey{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(asked.empty());
    // The second fits its triple, then gives up before the first set of four
    // and fits nothing more: its result is stale, whatever it held.
    calls = 0;
    const auto beside = torus_search_job(context, 1, stop);
    ASSERT_TRUE(beside);
    EXPECT_TRUE(beside->gave_up);
    EXPECT_FALSE(beside->candidate);
    EXPECT_TRUE(beside->region.empty());
    EXPECT_EQ(calls, 1u);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked.back(), (RoundKey{3, 4, 5, 6}));
}

}  // namespace facet_torus_search_region_test
