// Growing a torus or sphere candidate over the neighbouring facets that lie
// on its surface, then splitting the grown facet set into connected pieces.
#pragma once

#include <cstddef>
#include <unordered_map>
#include <vector>

#include "qel/facet/torus/candidate_filters.hpp"

namespace qel::facet {

// Facet id -> index of the round whose facet list holds it.
using FacetOwners = std::unordered_map<Id, Id, IdHash>;

// What the growth reads and changes: the facets taken move from their rounds'
// lists into the claimed set, which all candidates of one run share.
struct GrowthContext {
    const Provider& provider;
    std::vector<Shape>& rounds;
    const FacetOwners& owners;
    IdHashSet& claimed;
    double tol = 0;
};

// Copies of the candidate, one per connected piece of at least 8 facets of its
// grown facet set (in the order of each piece's smallest facet), each with the
// piece's facets ascending. A facet that a round holds is taken only once all
// its neighbours belong to the candidate, and then leaves the round.
std::vector<TorusCandidate> grow_and_split_candidate(const TorusCandidate& candidate, GrowthContext& context);

// grow_and_split_candidate applied to the candidates in turn, lazily: an
// earlier candidate takes a contested facet first.
class GrownCandidates {
public:
    GrownCandidates(const std::vector<TorusCandidate>& candidates, GrowthContext& context)
        : candidates_(candidates), context_(context) {}
    std::optional<TorusCandidate> next();

private:
    const std::vector<TorusCandidate>& candidates_;
    GrowthContext& context_;
    std::size_t next_candidate_ = 0;
    std::vector<TorusCandidate> pending_;
    std::size_t next_pending_ = 0;
};
inline GrownCandidates grown_candidates(const std::vector<TorusCandidate>& candidates, GrowthContext& context) {
    return {candidates, context};
}

}  // namespace qel::facet
