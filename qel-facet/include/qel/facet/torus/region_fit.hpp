// The fit callback of the torus region search: a torus for a group of rounds,
// judged (every facet near it, rounds of one side, small deviation, a sweep
// that agrees with the turn) and with its tube radius snapped.
#pragma once

#include "qel/facet/torus/fit_cache.hpp"

namespace qel::facet {

// The three bindings of the callback; each has a cache of its own.
enum class TorusVariant {
    ordinary,    // major > minor, the rounds turn by at least 8 degrees
    small_turn,  // major > minor, at least 1 degree
    inner,       // spindle torus, at least 8 degrees
};

// The points a search's fits iterate on at most (fit_torus_to_rounds'
// `fit_points`). A region grows one round at a time and is fitted at every
// step, so fits that iterated on all its points made the search cost the
// region's size times its rounds; the run refits the region it keeps on all.
constexpr std::size_t kSearchFitPoints = 8192;

// The callback: the fit of `key` through the variant's cache, iterating on at
// most kSearchFitPoints points.
MaybeScored torus_region_fit(const RoundFitContext& context, FitCache& cache, const RoundKey& key,
                             TorusVariant variant);

// The uncached fit: a torus-form candidate scored by its largest deviation, or
// "no fit"; `fit_points` as for fit_torus_to_rounds (0: iterate on all points).
MaybeScored fit_round_group(const RoundFitContext& context, const RoundKey& key, bool inner, double min_turn,
                            std::size_t fit_points = 0);

// fit_round_group with the variant's bindings, iterating on all points.
MaybeScored full_region_fit(const RoundFitContext& context, const RoundKey& key, TorusVariant variant);

// True when the centroid of some facet of the rounds lies farther than
// 10 tol from the torus.
bool facets_off_torus(std::span<const Shape* const> rounds, const Provider& provider, const TorusForm& torus,
                      double tol);

}  // namespace qel::facet
