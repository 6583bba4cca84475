// The region search of the torus and sphere runs: from one seed round, the
// best-scoring triple of rounds around it, grown round by round through the
// neighbour sets while the fit callback still accepts the region. The jobs
// wrap the search for the runner's filter form, whose stop flag ends a batch.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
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

// Grows a region from `seed` over `neighbours`, never adding a round of
// `excluded`. Every neighbour looked at and not excluded is appended to
// `visited` (with repetitions).
Region search_region(const std::vector<RoundKey>& neighbours, const IdHashSet& excluded, Id seed,
                     const RoundSetFit& fit, std::vector<Id>& visited);

// "no fit" without calling `fit` once the stop flag is set.
MaybeScored fit_unless_stopped(const std::atomic<bool>& stop, const RoundSetFit& fit, const RoundKey& key);

// What one item of a run gives back.
struct RegionResult {
    RoundKey region;
    std::optional<TorusCandidate> candidate;
    std::uint64_t item = 0;
    std::vector<Id> visited;  // ascending, without repetitions
};

// A batch of a torus run: the seeds, the neighbour sets, the rounds no region
// may take and the run's fit callback.
struct TorusSearchContext {
    const std::vector<RoundKey>& neighbours;
    const IdHashSet& excluded;
    RoundSetFit fit;
    const std::vector<Id>& items;
};

// A batch of the sphere run: the same, with the sphere test through a cache.
struct SphereGrowContext {
    const std::vector<RoundKey>& neighbours;
    const IdHashSet& excluded;
    FitCache& cache;
    const RoundFitContext& sphere;
    const std::vector<Id>& items;
};

// The region of seed items[k]; nothing when the stop flag was raised while
// the search ran. An item index beyond the list is an internal fault.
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
