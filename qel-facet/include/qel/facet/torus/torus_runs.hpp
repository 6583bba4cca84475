// The torus and sphere runs of the torus driver: seeds are tried in the seed
// order, each growing a region of rounds through the region search; regions
// of the next seeds are computed speculatively in batches on worker threads
// and kept until their seed comes up.
#pragma once
#include <vector>

#include "qel/facet/torus/fit_cache.hpp"
#include "qel/facet/torus/region_search.hpp"
#include "qel/facet/torus/round_graphs.hpp"

namespace qel::facet {

// What the runs read and the candidate lists they fill.
struct TorusRunState {
    const Provider& provider;
    const std::vector<Shape>& rounds;
    const RoundGraphs& graphs;
    const std::vector<Id>& seeds;
    double tol = 0;
    IdHashSet taken;
    std::vector<TorusCandidate> tori;    // accepted by the torus runs
    std::vector<TorusCandidate> spheres; // from the elbow finder and the sphere run
};

enum class TorusRun {
    first,   // short sets, ordinary tori
    second,  // long sets, tori turning by at least 1 degree
    third,   // short sets, spindle tori turning by at least 60 degrees
    fourth,  // extended sets, regions that stay connected over rounds on the torus
};

// One torus run; accepted candidates go to `state.tori` and take their rounds.
void torus_run(TorusRunState& state, TorusRun run, FitCache& cache);

// The sphere run; accepted spheres (any face count) go to `state.spheres`.
void sphere_run(TorusRunState& state, FitCache& cache);

}  // namespace qel::facet
