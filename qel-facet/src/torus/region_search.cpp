// The region search. A seed first pairs its near rounds (its own neighbours)
// among themselves, then with the rounds one step further out; the triple
// with the smallest score becomes the region, which then grows through a
// frontier of neighbours tried smallest index first. A round the fit refuses
// waits in the refused set and is tried again after any pass in which the
// region grew, since a larger region may pin the surface down better.
// The region reaches the fit callback as an ordered set, the one canonical
// form under which the fit cache shares its results between seeds.
#include "qel/facet/torus/region_search.hpp"

#include <algorithm>

#include "qel/core/fault.hpp"
#include "qel/facet/parallel/parallel.hpp"

namespace qel::facet {

namespace {

// A fit replaces the best only with a strictly smaller score (so a NaN
// score never does, and of equal scores the first stays).
bool better(const MaybeScored& result, const MaybeScored& best) {
    return result && (!best || result->score < best->score);
}

// Runs one search of a batch and packs its result.
std::optional<RegionResult> run_job(const std::vector<RoundKey>& neighbours, const IdHashSet& excluded,
                                    const std::vector<Id>& items, std::uint64_t k, const std::atomic<bool>& stop,
                                    const RoundSetFit& fit) {
    const Id seed = qel::at(items, k);
    std::vector<Id> visited;
    const RoundSetFit guarded = [&](const RoundKey& key) { return fit_unless_stopped(stop, fit, key); };
    Region region = search_region(neighbours, excluded, seed, guarded, visited);
    if (stop.load(std::memory_order_acquire))
        return std::nullopt;
    std::sort(visited.begin(), visited.end());
    visited.erase(std::unique(visited.begin(), visited.end()), visited.end());
    return RegionResult{std::move(region.rounds), std::move(region.candidate), k, std::move(visited)};
}

}  // namespace

Region search_region(const std::vector<RoundKey>& neighbours, const IdHashSet& excluded, Id seed,
                     const RoundSetFit& fit, std::vector<Id>& visited) {
    std::vector<Id> near;
    for (const Id a : qel::at(neighbours, seed))
        if (!excluded.contains(a)) {
            near.push_back(a);
            visited.push_back(a);
        }
    if (near.empty())
        return {};

    std::vector<RoundKey> triples;
    for (std::size_t i = 0; i < near.size(); ++i)
        for (std::size_t j = i + 1; j < near.size(); ++j)
            triples.push_back({seed, near[i], near[j]});
    const RoundKey near_set(near.begin(), near.end());
    for (const Id a : near)
        for (const Id b : qel::at(neighbours, a)) {
            if (b == seed || near_set.contains(b) || excluded.contains(b))
                continue;
            visited.push_back(b);
            triples.push_back({seed, a, b});
        }

    RoundKey region;
    MaybeScored best;
    for (const RoundKey& t : triples)
        if (MaybeScored result = fit(t); better(result, best)) {
            best = std::move(result);
            region = t;
        }
    if (!best)
        return {};

    RoundKey frontier, refused;
    const auto add_neighbours = [&](Id r) {
        for (const Id m : qel::at(neighbours, r))
            if (!region.contains(m) && !excluded.contains(m)) {
                visited.push_back(m);
                frontier.insert(m);
            }
    };
    for (const Id r : region)
        add_neighbours(r);
    while (true) {
        const std::size_t size = region.size();
        while (!frontier.empty()) {
            const Id x = *frontier.begin();
            frontier.erase(frontier.begin());
            RoundKey grown = region;
            grown.insert(x);
            MaybeScored result = fit(grown);
            if (result) {
                region = std::move(grown);
                best = std::move(result);
                refused.erase(x);
                add_neighbours(x);
            } else {
                refused.insert(x);
            }
        }
        if (region.size() == size)
            break;
        frontier = std::move(refused);
        refused.clear();
    }
    return {std::move(region), std::move(best->candidate)};
}

MaybeScored fit_unless_stopped(const std::atomic<bool>& stop, const RoundSetFit& fit, const RoundKey& key) {
    if (stop.load(std::memory_order_acquire))
        return std::nullopt;
    return fit(key);
}

std::optional<RegionResult> torus_search_job(const TorusSearchContext& context, std::uint64_t k,
                                             const std::atomic<bool>& stop) {
    return run_job(context.neighbours, context.excluded, context.items, k, stop, context.fit);
}

std::optional<RegionResult> torus_grow_job(const SphereGrowContext& context, std::uint64_t k,
                                           const std::atomic<bool>& stop) {
    const RoundSetFit fit = [&](const RoundKey& key) {
        return cached_fit(context.cache, key, [&](const RoundKey& s) { return sphere_of_rounds(context.sphere, s); });
    };
    return run_job(context.neighbours, context.excluded, context.items, k, stop, fit);
}

std::vector<std::pair<std::uint64_t, RegionResult>> torus_search_batch(const TorusSearchContext& context) {
    return parallel_filter_map(context.items.size(), [&](std::uint64_t k, const std::atomic<bool>& stop) {
        return torus_search_job(context, k, stop);
    });
}

std::vector<std::pair<std::uint64_t, RegionResult>> torus_grow_batch(const SphereGrowContext& context) {
    return parallel_filter_map(context.items.size(), [&](std::uint64_t k, const std::atomic<bool>& stop) {
        return torus_grow_job(context, k, stop);
    });
}

}  // namespace qel::facet
