// The round and candidate filters of the torus search.
#include "qel/facet/torus/candidate_filters.hpp"

#include <algorithm>
#include <cmath>

#include "qel/core/fault.hpp"
#include "qel/core/large_arrays.hpp"
#include "qel/facet/parallel/parallel.hpp"
#include "qel/facet/rewrite/provider.hpp"

namespace qel::facet {

using step::Vec3;

namespace {

constexpr double kShortRadii = 2;   // a round no longer than this many radii is short
constexpr double kRadiusRatio = 0.5; // partners' radii differ by at most this factor
constexpr std::size_t kCopyOnWorkersFrom = 65536;  // candidates of this many faces copy their points on the workers
constexpr std::size_t kCopyStretch = 16384;        // ... in stretches of this many faces

// Minimum and maximum that ignore a NaN argument.
double min_of(double a, double b) { return std::fmin(a, b); }
double max_of(double a, double b) { return std::fmax(a, b); }

}  // namespace

std::optional<Shape> UntakenRounds::next() {
    while (index_ < rounds_.size()) {
        const std::size_t i = index_++;
        if (!taken_.contains(i))
            return rounds_[i];
    }
    return std::nullopt;
}

std::optional<Id> next_fitting_round(const IdSource& source, const FittingRoundContext& context) {
    while (const auto k = source()) {
        if (context.taken.contains(*k))
            continue;
        const auto points = torus_candidate_step(context.provider, context.rounds, RoundKey{*k});
        if (max_deviation(context.candidate, points) <= context.tol)
            return k;
    }
    return std::nullopt;
}

std::optional<Id> next_partner_round(const IdSource& source, Id own, const std::vector<Shape>& rounds,
                                     const std::vector<bool>& straight, const std::vector<RoundKey>& index_sets) {
    while (const auto j = source()) {
        if (*j == own)
            continue;
        const Shape& a = qel::at(rounds, own);
        const Shape& b = qel::at(rounds, *j);
        if (!(b.len <= kShortRadii * b.r))
            continue;
        if (!(min_of(a.r, b.r) >= kRadiusRatio * max_of(a.r, b.r)))
            continue;
        if (qel::at(straight, own) || qel::at(straight, *j))
            continue;
        if (qel::at(index_sets, own).contains(*j))
            continue;
        return j;
    }
    return std::nullopt;
}

std::size_t candidate_point_count(const Provider& provider, const TorusCandidate& candidate) {
    std::size_t n = 0;
    for (const Id f : candidate_faces(candidate)) n += provider_face(provider, f).vertices.size();
    return n;
}

void append_candidate_points(const Provider& provider, const TorusCandidate& candidate, std::vector<Vec3>& points) {
    const std::vector<Id>& faces = candidate_faces(candidate);
    if (faces.size() < kCopyOnWorkersFrom) {
        for (const Id f : faces) {
            const ProviderFace& face = provider_face(provider, f);
            points.insert(points.end(), face.vertices.begin(), face.vertices.end());
        }
        return;
    }
    // A candidate runs to a million facets: each face's place in the list is
    // counted first, then the faces are copied there in stretches on the workers.
    std::vector<std::size_t> at(faces.size() + 1);
    at[0] = points.size();
    for (std::size_t k = 0; k < faces.size(); ++k)
        at[k + 1] = at[k] + provider_face(provider, faces[k]).vertices.size();
    reserve_to_fill(points, at.back());
    points.resize(at.back());
    parallel_stretches(faces.size(), kCopyStretch, [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to; ++k) {
            const auto& v = provider_face(provider, faces[k]).vertices;
            std::copy(v.begin(), v.end(), points.begin() + static_cast<std::ptrdiff_t>(at[k]));
        }
        return true;
    });
}

std::vector<Vec3> candidate_points(const Provider& provider, const TorusCandidate& candidate) {
    std::vector<Vec3> points;
    points.reserve(candidate_point_count(provider, candidate));
    append_candidate_points(provider, candidate, points);
    return points;
}

const std::vector<Id>& candidate_faces(const TorusCandidate& candidate) {
    return std::visit([](const auto& c) -> const std::vector<Id>& { return c.faces; }, candidate);
}

std::vector<Id>& candidate_faces(TorusCandidate& candidate) {
    return std::visit([](auto& c) -> std::vector<Id>& { return c.faces; }, candidate);
}

}  // namespace qel::facet
