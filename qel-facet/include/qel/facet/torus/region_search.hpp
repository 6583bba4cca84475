// The region search of the torus and sphere runs: from one seed round, the
// best-scoring triple of rounds around it, grown round by round through the
// neighbour sets while the fit callback still accepts the region. The jobs
// wrap the search for the runner's filter form, whose stop flag ends a batch.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "qel/facet/torus/candidate_filters.hpp"
#include "qel/facet/torus/fit_cache.hpp"

namespace qel::facet {

// The fit of an ordered set of rounds (never empty); callable from several
// threads at once.
using RoundSetFit = std::function<MaybeScored(const RoundKey&)>;

// A grown set of rounds and the candidate of its last accepted fit; no
// candidate (and no rounds) when nothing fitted.
struct Region {
    RoundKey rounds;
    std::optional<TorusCandidate> candidate;
};

// Told the region each time it is chosen or grows; it only grows after that.
using RegionGrew = std::function<void(const RoundKey&)>;

// Fits a search may want soon, handed over so that they can be made ahead on
// other threads through the cache the search's own fit reads. `fit` is told,
// in search order, the sets the search may fit next: all its triples at once;
// at a growth step up to `window` sets, guessing that the coming fits go as
// the last one went (all accepted: the frontier's rounds join the region in
// turn; all refused: the region is tried with each of them). It is told again
// when the search comes to a set it was not told of, or, with a `refill`, to
// one of the last `refill` sets of a full window it was told of (so that a
// taker working beside the search never runs dry). Whatever it does, the
// search asks its own fit for the same sets in the same order.
struct FitsAhead {
    std::size_t window = 0;  // below 2: nothing is handed over at growth steps
    std::function<void(const std::vector<RoundKey>&)> fit;
    std::size_t refill = 0;
};

// Fits made on helper threads while a search goes on, with no wait between
// hand-overs: each hand-over replaces the sets no helper has begun, and the
// helpers take them in order. `fit` goes through the cache the search reads,
// whose cells make each set's fit once: the search finds the set fitted,
// waits for the helper fitting it, or fits it itself. The helpers start at
// the first hand-over; when the object goes, each finishes the fit in hand
// and they are joined. A fault of `fit` is dropped here (the cache keeps it
// for the search to meet).
class FitsBehind {
public:
    FitsBehind(std::function<void(const RoundKey&)> fit, std::size_t helpers);
    ~FitsBehind();
    FitsBehind(const FitsBehind&) = delete;
    FitsBehind& operator=(const FitsBehind&) = delete;

    void hand(const std::vector<RoundKey>& keys);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Grows a region from `seed` over `neighbours`, never adding a round of
// `excluded`. Every neighbour looked at and not excluded is appended to
// `visited` (with repetitions). `grew`, when given, sees the best triple once
// it is chosen and the region after every round it gains; `lookahead`, when
// it has a fit, is told the sets to come as FitsAhead describes.
Region search_region(const std::vector<RoundKey>& neighbours, const IdHashSet& excluded, Id seed,
                     const RoundSetFit& fit, std::vector<Id>& visited, const RegionGrew& grew = {},
                     const FitsAhead& lookahead = {});

// "no fit" without calling `fit` once the stop flag is set.
MaybeScored fit_unless_stopped(const std::atomic<bool>& stop, const RoundSetFit& fit, const RoundKey& key);

// What one item of a run gives back.
struct RegionResult {
    RoundKey region;
    std::optional<TorusCandidate> candidate;
    std::uint64_t item = 0;
    std::vector<Id> visited;  // ascending, without repetitions
    bool gave_up = false;     // the search met a claimed round (ClaimedAhead): stale, whatever it holds
};

// The rounds that an item of a batch has already made sure of. The run looks
// at the batch's seeds in item order; when the leading items all come to
// nothing (no region, or one the run refuses), the first one that does not
// is the one whose region the run accepts next. Its region only grows, and
// once the run is bound to accept it as it stands (`sure`), every round in
// it will be taken before any later item's result is looked at: a search
// that has looked at one of those rounds is bound to go stale, and gives up
// instead of growing on. Speculation then costs little more than the work
// it can save. Only the first `leading` items (start) may claim: past them
// the run looks at another seed's cached result first. Thread-safe.
class ClaimedAhead {
public:
    ClaimedAhead(std::size_t rounds, std::function<bool(const RoundKey&)> sure);
    ~ClaimedAhead();
    ClaimedAhead(const ClaimedAhead&) = delete;
    ClaimedAhead& operator=(const ClaimedAhead&) = delete;

    // Forgets every claim and starts a batch of `items` items.
    void start(std::size_t items, std::size_t leading);
    // Item k's region, each time it is chosen or grows.
    void grew(std::uint64_t k, const RoundKey& region);
    // Item k's search ended with `region`; a gave-up search ends with none.
    void finished(std::uint64_t k, const Region& region, bool gave_up);
    // Whether item k (seed `seed`, having looked at `visited`) is bound to go stale.
    bool doomed(std::uint64_t k, Id seed, const std::vector<Id>& visited) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Told, before each fit of an item after the first, the set it is about to
// fit: true makes that item give up (its seed is searched again when the run
// comes to it), as when the first item's search is large and has helpers of
// its own, and a search beside it would only grow over rounds it is about to
// take.
using YieldBeside = std::function<bool(const RoundKey&)>;

// A batch of a torus run: the seeds, the neighbour sets, the rounds no region
// may take and the run's fit callback; `ahead`, when given, lets items give
// up on rounds an earlier item claims. The first item's search, the one the
// run waits for, hands its coming fits to `lookahead`; the others give up
// when `yield` says so.
struct TorusSearchContext {
    const std::vector<RoundKey>& neighbours;
    const IdHashSet& excluded;
    RoundSetFit fit;
    const std::vector<Id>& items;
    ClaimedAhead* ahead = nullptr;
    FitsAhead lookahead{};
    YieldBeside yield{};
};

// A batch of the sphere run: the same, with the sphere test through a cache.
struct SphereGrowContext {
    const std::vector<RoundKey>& neighbours;
    const IdHashSet& excluded;
    FitCache& cache;
    const RoundFitContext& sphere;
    const std::vector<Id>& items;
    ClaimedAhead* ahead = nullptr;
};

// The region of seed items[k]; nothing when the stop flag was raised while
// the search ran. An item that `ahead` finds doomed, or (past the first) that
// `yield` tells to, stops fitting and returns its result marked `gave_up`. An item index
// beyond the list is an internal fault.
std::optional<RegionResult> torus_search_job(const TorusSearchContext& context, std::uint64_t k,
                                             const std::atomic<bool>& stop);
std::optional<RegionResult> torus_grow_job(const SphereGrowContext& context, std::uint64_t k,
                                           const std::atomic<bool>& stop);

// The batch: every item through the runner's filter form, the stop flag
// raised once the calling thread runs out of items. Returns (item, result)
// pairs; items still searching at that moment give none.
std::vector<std::pair<std::uint64_t, RegionResult>> torus_search_batch(const TorusSearchContext& context);
std::vector<std::pair<std::uint64_t, RegionResult>> torus_grow_batch(const SphereGrowContext& context);

}  // namespace qel::facet
