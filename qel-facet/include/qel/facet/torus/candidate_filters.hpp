// The lazy selections of the torus search over its rounds and candidates:
// each filter hands out one item per request, in the order of its source,
// reading the shared state at the moment of the request.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <unordered_set>
#include <vector>

#include "qel/facet/torus/sphere_fit.hpp"

namespace qel::facet {

using IdHashSet = std::unordered_set<Id, IdHash>;

// A source of ids: the next one, or nothing at its end.
using IdSource = std::function<std::optional<Id>()>;

// The ids of a container (a list or an ordered set) in its order; the
// container must outlive the source.
template <class C>
IdSource ids_of(const C& ids) {
    return [it = ids.begin(), end = ids.end()]() mutable -> std::optional<Id> {
        if (it == end)
            return std::nullopt;
        return *it++;
    };
}

// Copies of the rounds whose index is not in `taken`, in index order.
class UntakenRounds {
public:
    UntakenRounds(const std::vector<Shape>& rounds, const IdHashSet& taken) : rounds_(rounds), taken_(taken) {}
    std::optional<Shape> next();

private:
    const std::vector<Shape>& rounds_;
    const IdHashSet& taken_;
    std::size_t index_ = 0;
};
inline UntakenRounds untaken_rounds(const std::vector<Shape>& rounds, const IdHashSet& taken) {
    return {rounds, taken};
}

// What next_fitting_round reads.
struct FittingRoundContext {
    const IdHashSet& taken;
    const TorusCandidate& candidate;
    const std::vector<Shape>& rounds;
    const Provider& provider;
    double tol = 0;
};

// The next index of `source` that is not taken and whose round's facet
// vertices all lie within tol of the candidate (a round without facets
// passes); nothing when the source ends.
std::optional<Id> next_fitting_round(const IdSource& source, const FittingRoundContext& context);

// The next index j of `source` that may pair with round `own`: another round,
// short (len <= 2 r), of a radius at least half the larger of the two, neither
// round a straight strip, and j not in the index set of `own` (an empty set
// lets every j pass); nothing when the source ends.
std::optional<Id> next_partner_round(const IdSource& source, Id own, const std::vector<Shape>& rounds,
                                     const std::vector<bool>& straight, const std::vector<RoundKey>& index_sets);

// The vertices of the candidate's facets, facet after facet in list order,
// each in polygon order; shared vertices repeat.
std::vector<step::Vec3> candidate_points(const Provider& provider, const TorusCandidate& candidate);
// The same points appended to `points`, and their number, for callers that
// gather several candidates' points in one list.
void append_candidate_points(const Provider& provider, const TorusCandidate& candidate,
                             std::vector<step::Vec3>& points);
std::size_t candidate_point_count(const Provider& provider, const TorusCandidate& candidate);

// The facet list of a candidate of either form.
const std::vector<Id>& candidate_faces(const TorusCandidate& candidate);
std::vector<Id>& candidate_faces(TorusCandidate& candidate);

}  // namespace qel::facet
