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

// The points a search's fits measure their deviations on at most: the largest
// deviation and the facet centroids are checked on an evenly strided sample of
// a larger group, and only the region a run keeps is checked on all its points.
constexpr std::size_t kSearchCheckPoints = 4 * kSearchFitPoints;

// The callback: the fit of `key` through the variant's cache, iterating on at
// most kSearchFitPoints points and checking at most `check_points` (0: all).
MaybeScored torus_region_fit(const RoundFitContext& context, FitCache& cache, const RoundKey& key,
                             TorusVariant variant, std::size_t check_points = kSearchCheckPoints);

// The uncached fit: a torus-form candidate scored by its largest deviation, or
// "no fit"; `fit_points` as for fit_torus_to_rounds (0: iterate on all points).
// With `fit_points` and `check_points` above zero, a group of more than
// `check_points` points has its deviation and centroids checked on an evenly
// strided sample of about that many; its score is then a lower bound.
MaybeScored fit_round_group(const RoundFitContext& context, const RoundKey& key, bool inner, double min_turn,
                            std::size_t fit_points = 0, std::size_t check_points = 0);

// fit_round_group with the variant's bindings, iterating on all points.
MaybeScored full_region_fit(const RoundFitContext& context, const RoundKey& key, TorusVariant variant);

// True when the centroid of some facet of the rounds lies farther than
// 10 tol from the torus; of every `step`-th facet (the rounds' facets in order,
// from the first) when `step` is above 1.
bool facets_off_torus(std::span<const Shape* const> rounds, const Provider& provider, const TorusForm& torus,
                      double tol, std::size_t step = 1);

}  // namespace qel::facet
