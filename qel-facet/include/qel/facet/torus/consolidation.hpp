// Consolidation of the torus driver's candidates after the runs and merges:
// spindle tori swallow the spheres on them, tiny rounds are dropped, each
// candidate votes its inward flag, leftover rounds join a candidate they lie
// on, and every candidate grows over the neighbouring faces on its surface.
#pragma once
#include <vector>

#include "qel/facet/torus/torus_runs.hpp"

namespace qel::facet {

struct ConsolidatedCandidates {
    std::vector<TorusCandidate> tori;
    std::vector<TorusCandidate> spheres;
    std::vector<Shape> rounds;  // untaken rounds, facets reduced by the faces the candidates claimed
};

ConsolidatedCandidates consolidate_candidates(TorusRunState& state);

// The inward vote: true when most face normals point towards the centre
// (sphere) or the centre circle (torus); false on a tie or without faces.
bool inward_vote(const Provider& provider, const TorusCandidate& candidate);

}  // namespace qel::facet
