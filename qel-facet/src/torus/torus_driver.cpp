// The torus driver: neighbour graphs of the rounds, four torus runs, the
// merge, the elbow finder, the sphere run, the second merge, consolidation
// and the final refits; candidates under 8 faces and emptied rounds go.
#include "qel/facet/torus/torus_driver.hpp"

#include <algorithm>

#include "qel/facet/torus/candidate_merge.hpp"
#include "qel/facet/torus/consolidation.hpp"
#include "qel/facet/torus/elbows.hpp"
#include "qel/facet/torus/final_refits.hpp"

namespace qel::facet {

namespace {

constexpr std::size_t kMinDriverFaces = 8;

void drop_small(std::vector<TorusCandidate>& list) {
    std::erase_if(list, [](const TorusCandidate& c) { return candidate_faces(c).size() < kMinDriverFaces; });
}

}  // namespace

TorusResult detect_tori(const Provider& provider, const std::vector<Shape>& rounds, double tol) {
    const FacetOwners owners = facet_owners(rounds);
    const RoundGraphs graphs = round_graphs(rounds, provider, owners, straight_strips(rounds, provider));
    const std::vector<Id> seeds = seed_order(rounds);
    FitCache cache_a, cache_b, cache_c, cache_d;

    TorusRunState state{provider, rounds, graphs, seeds, tol, {}, {}, {}};
    torus_run(state, TorusRun::first, cache_a);
    torus_run(state, TorusRun::second, cache_b);
    torus_run(state, TorusRun::third, cache_c);
    torus_run(state, TorusRun::fourth, cache_a);
    merge_torus_candidates(provider, state.tori, tol, kRadiusStep);
    state.spheres = find_elbows(provider, rounds, state.taken, state.tori, tol, kRadiusStep);
    sphere_run(state, cache_d);
    merge_torus_candidates(provider, state.spheres, tol, kRadiusStep);

    ConsolidatedCandidates c = consolidate_candidates(state);
    for (auto* list : {&c.tori, &c.spheres})
        for (TorusCandidate& k : *list)
            refit_candidate(provider, k, tol);
    drop_small(c.tori);
    drop_small(c.spheres);
    std::erase_if(c.rounds, [](const Shape& r) { return r.facets.empty(); });
    return {std::move(c.tori), std::move(c.spheres), std::move(c.rounds)};
}

}  // namespace qel::facet
