// Growing a torus or sphere candidate over the neighbouring facets that lie
// on its surface, then splitting the grown facet set into connected pieces.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "qel/core/fault.hpp"
#include "qel/facet/rounds/detect.hpp"
#include "qel/facet/torus/candidate_filters.hpp"

namespace qel::facet {

// Facet id -> index of the round whose facet list holds it, one entry per id
// up to the largest set: the torus search asks this for every neighbour of a
// million-facet part, where hash nodes cost an allocation per facet to fill
// and a cache miss or two per question.
class FacetOwners {
public:
    std::optional<Id> of(Id f) const {
        if (f >= owner_.size() || owner_[f] == kNone) return std::nullopt;
        return owner_[f];
    }
    bool contains(Id f) const { return of(f).has_value(); }
    bool empty() const { return count_ == 0; }
    void set(Id f, Id round) {
        if (round == kNone) fault("facet owners: round index out of range");
        if (f >= owner_.size()) owner_.resize(f + 1, kNone);
        count_ += owner_[f] == kNone ? 1 : 0;
        owner_[f] = round;
    }

private:
    static constexpr Id kNone = ~Id{0};
    std::vector<Id> owner_;
    std::size_t count_ = 0;
};

// What the growth reads and changes: the facets taken move from their rounds'
// lists into the claimed set, which all candidates of one run share.
struct GrowthContext {
    const Provider& provider;
    std::vector<Shape>& rounds;
    const FacetOwners& owners;
    FacetMask& claimed;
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
