// Candidate growth. Each pass walks the facets the candidate held when the
// pass began and takes every neighbour whose vertices and centroid lie within
// tol of the candidate's surface and that no earlier candidate claimed. A
// facet that still belongs to a round is taken only when the candidate
// encloses it (all its neighbours already taken), so that growth does not eat
// into a round that continues beyond the surface; it then leaves the round.
// Passes repeat until one takes nothing. The grown set is then cut into
// connected pieces; pieces too small to be a face are dropped.
#include "qel/facet/torus/candidate_growth.hpp"

#include <algorithm>
#include <optional>
#include <cstdint>
#include <vector>

#include "qel/core/fault.hpp"
#include "qel/facet/rewrite/provider.hpp"

namespace qel::facet {

using step::Vec3;

namespace {

constexpr std::size_t kMinPiece = 8;  // facets a piece needs to become a candidate

// The neighbours of a facet; none for a facet beyond the neighbour table.
std::optional<std::span<const std::uint32_t>> facet_neighbours(const Provider& provider, Id facet) {
    if (facet >= provider.neighbours.size()) return std::nullopt;
    return provider.neighbours[facet];
}

bool on_candidate(const TorusCandidate& candidate, const ProviderFace& face, double tol) {
    std::vector<Vec3> points(face.vertices.begin(), face.vertices.end());
    points.push_back(face.centroid);
    return max_deviation(candidate, points) <= tol;
}

// The facets of a candidate as it grows: flags over the facet slots for the
// membership tests and a list for the order. A torus runs to a million facets,
// where a tree made every test and insertion cost a walk.
class GrowingSet {
public:
    GrowingSet(const std::vector<Id>& faces, std::size_t slots) : flags_(slots, 0) {
        for (const Id f : faces) insert(f);
    }
    bool contains(Id f) const { return f < flags_.size() ? flags_[f] != 0 : spill_.contains(f); }
    // Adds f; false when it was a member already.
    bool insert(Id f) {
        if (contains(f)) return false;
        if (f < flags_.size())
            flags_[f] = 1;
        else
            spill_.insert(f);
        members_.push_back(f);
        return true;
    }
    // The members in ascending order. The list stays sorted up to where the
    // last call left it, so a pass sorts only the members it added.
    std::vector<Id> sorted() {
        const auto mid = members_.begin() + static_cast<std::ptrdiff_t>(sorted_);
        std::sort(mid, members_.end());
        std::inplace_merge(members_.begin(), mid, members_.end());
        sorted_ = members_.size();
        return members_;
    }

private:
    std::vector<std::uint8_t> flags_;
    IdHashSet spill_;  // ids beyond the slots, if any
    std::vector<Id> members_;
    std::size_t sorted_ = 0;  // members_ ascends up to here
};

// Whether every neighbour of `facet` is in `set`.
bool enclosed(const Provider& provider, Id facet, const GrowingSet& set) {
    const auto around = facet_neighbours(provider, facet);
    return !around || std::all_of(around->begin(), around->end(), [&](Id n) { return set.contains(n); });
}

}  // namespace

std::vector<TorusCandidate> grow_and_split_candidate(const TorusCandidate& candidate, GrowthContext& context) {
    const Provider& provider = context.provider;
    GrowingSet set(candidate_faces(candidate), provider.faces.size());

    for (bool changed = true; changed;) {
        changed = false;
        const std::vector<Id> snapshot = set.sorted();
        for (const Id x : snapshot) {
            const auto around = facet_neighbours(provider, x);
            if (!around)
                continue;
            for (const Id o : *around) {
                if (set.contains(o) || context.claimed.contains(o))
                    continue;
                if (!on_candidate(candidate, provider_face(provider, o), context.tol))
                    continue;
                if (const std::optional<Id> owner = context.owners.of(o)) {
                    if (!enclosed(provider, o, set))
                        continue;
                    auto& held = qel::at(context.rounds, *owner).facets;
                    held.erase(std::remove(held.begin(), held.end(), o), held.end());
                }
                set.insert(o);
                context.claimed.insert(o);
                changed = true;
            }
        }
    }

    // The connected pieces, each from its lowest facet in ascending order.
    const std::vector<Id> members = set.sorted();
    std::vector<TorusCandidate> pieces;
    GrowingSet visited({}, provider.faces.size());
    for (const Id start : members) {
        if (visited.contains(start))
            continue;
        std::vector<Id> piece;
        std::vector<Id> stack{start};
        visited.insert(start);
        while (!stack.empty()) {
            const Id f = stack.back();
            stack.pop_back();
            piece.push_back(f);
            if (const auto around = facet_neighbours(provider, f))
                for (const Id n : *around)
                    if (set.contains(n) && visited.insert(n))
                        stack.push_back(n);
        }
        if (piece.size() < kMinPiece)
            continue;
        std::sort(piece.begin(), piece.end());
        TorusCandidate copy = candidate;
        candidate_faces(copy) = std::move(piece);
        pieces.push_back(std::move(copy));
    }
    return pieces;
}

std::optional<TorusCandidate> GrownCandidates::next() {
    while (next_pending_ == pending_.size()) {
        if (next_candidate_ == candidates_.size())
            return std::nullopt;
        pending_ = grow_and_split_candidate(candidates_[next_candidate_++], context_);
        next_pending_ = 0;
    }
    return std::move(pending_[next_pending_++]);
}

}  // namespace qel::facet
