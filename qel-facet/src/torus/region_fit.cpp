// The region fit of a round group: the torus of fit_torus_to_rounds, kept only
// when every facet centroid lies within 10 tol of it, the rounds across its
// axis all face the same side, its points lie within tol and the rounds'
// centres sweep about as far as their axes turn (or a quarter turn at least).
#include "qel/facet/torus/region_fit.hpp"

#include <algorithm>
#include <cmath>

#include "qel/core/fault.hpp"
#include "qel/facet/geometry/torus_sums.hpp"
#include "qel/facet/geometry/uv_crossings.hpp"
#include "qel/facet/rewrite/provider.hpp"
#include "qel/facet/torus/torus_fit.hpp"

namespace qel::facet {

using step::Vec3;

namespace {

constexpr double kCentroidTolerances = 10;  // facet centroids may lie this many tol off the torus
constexpr double kSlicelessCos = 0.9;        // rounds at least this parallel to the axis have no side to agree on
constexpr double kFullSweep = 90;           // degrees of sweep that need no agreement with the turn
constexpr double kSweepShare = 0.3;         // sweep and turn may differ by this share of the turn,
constexpr double kSweepSlack = 10;          // or by this many degrees

struct Binding {
    bool inner;
    double min_turn;
};

Binding binding_of(TorusVariant v) {
    switch (v) {
    case TorusVariant::small_turn:
        return {false, 1};
    case TorusVariant::inner:
        return {true, 8};
    case TorusVariant::ordinary:
        break;
    }
    return {false, 8};
}

std::size_t stride_for(std::size_t n, std::size_t at_most) { return std::max<std::size_t>((n + at_most - 1) / at_most, 1); }

// The points of a round group as one list, the rounds ascending and each
// facet's polygon in order (torus_candidate_step's list), read where they lie
// instead of copied: on a large region the copy ran to tens of megabytes,
// filled afresh for every fit of the search.
class GroupList {
public:
    GroupList(const RoundFitContext& context, const RoundKey& key, std::span<const Shape* const> rounds)
        : context_(context), ids_(key.begin(), key.end()), rounds_(rounds) {
        for (std::size_t i = 0; i < rounds_.size(); ++i)
            size_ += round_size(i);
    }

    std::size_t size() const { return size_; }

    // Every step-th point of the list, from the first.
    std::vector<Vec3> strided(std::size_t step) const {
        std::vector<Vec3> out;
        out.reserve(size_ / step + 1);
        std::size_t at = 0;  // the list index of the round's (or facet's) first point
        for (std::size_t i = 0; i < rounds_.size(); ++i) {
            const std::vector<Id>& facets = rounds_[i]->facets;
            if (!context_.round_points) {
                for (const Id f : facets) {
                    const auto& v = provider_face(context_.provider, f).vertices;
                    for (std::size_t j = (step - at % step) % step; j < v.size(); j += step)
                        out.push_back(v[j]);
                    at += v.size();
                }
                continue;
            }
            // The facet of a point is the last whose start is not beyond it.
            const std::vector<std::uint32_t>& starts = qel::at(context_.round_points->starts, ids_[i]);
            auto facet = starts.begin();
            for (std::size_t j = (step - at % step) % step; j < starts.back(); j += step) {
                facet = std::upper_bound(facet, starts.end(), j) - 1;
                const auto k = static_cast<std::size_t>(facet - starts.begin());
                out.push_back(provider_face(context_.provider, qel::at(facets, k)).vertices[j - *facet]);
            }
            at += starts.back();
        }
        return out;
    }

    // A sample of about `at_most` points spread evenly over the list: every
    // step-th point of the rounds' own samples where the run keeps them,
    // otherwise every step-th point of the list.
    std::vector<Vec3> spread(std::size_t at_most) const {
        if (!context_.round_points)
            return strided(stride_for(size_, at_most));
        std::size_t total = 0;
        for (const Id r : ids_)
            total += qel::at(context_.round_points->checks, r).size();
        const std::size_t step = stride_for(total, at_most);
        std::vector<Vec3> out;
        out.reserve(total / step + 1);
        std::size_t at = 0;
        for (const Id r : ids_) {
            const std::vector<Vec3>& check = context_.round_points->checks[r];
            for (std::size_t j = (step - at % step) % step; j < check.size(); j += step)
                out.push_back(check[j]);
            at += check.size();
        }
        return out;
    }

    // The largest distance of all the points from the torus, NaN passed over.
    double largest_distance(const TorusFrame& torus) const {
        double worst = 0;
        for (const Shape* s : rounds_)
            for (const Id f : s->facets)
                worst = std::max(worst, largest_torus_distance(provider_face(context_.provider, f).vertices, torus));
        return worst;
    }

private:
    std::size_t round_size(std::size_t i) const {
        if (context_.round_points)
            return qel::at(context_.round_points->starts, ids_[i]).back();
        std::size_t n = 0;
        for (const Id f : rounds_[i]->facets)
            n += provider_face(context_.provider, f).vertices.size();
        return n;
    }

    const RoundFitContext& context_;
    std::vector<Id> ids_;
    std::span<const Shape* const> rounds_;
    std::size_t size_ = 0;
};

// fit_torus_to_rounds(rounds, their points, inner, min_turn, fit_points),
// without the list of the points. With `check_points` above zero and more
// points than that, each start's deviation is measured on an evenly strided
// sample of at most that many points instead of all: a region that grows one
// round at a time then costs a bounded amount per step, not its size. Such a
// deviation is a lower bound, so it can only let through what all points
// would refuse; the run confirms the region it keeps on all of them.
std::optional<RoundTorusFit> sampled_fit(const RoundFitContext& context, const RoundKey& key,
                                         std::span<const Shape* const> rounds, bool inner, double min_turn,
                                         std::size_t fit_points, std::size_t check_points) {
    const GroupList list(context, key, rounds);
    const std::size_t n = list.size();
    if (n <= fit_points) {
        const GroupPoints group(context, key);
        return fit_torus_to_rounds(rounds, group.points(), inner, min_turn);
    }
    const std::vector<Vec3> sample = list.strided(stride_for(n, fit_points));
    const bool screened = check_points > 0 && n > check_points;
    const std::vector<Vec3> checked = screened ? list.spread(check_points) : std::vector<Vec3>{};
    const auto deviation = [&](const Vec3& centre, const Vec3& axis, double major, double minor) {
        const PlaneFrame frame = plane_frame(axis);
        const TorusFrame torus{centre, frame.e1, frame.e2, axis, major, minor};
        return screened ? largest_torus_distance(checked, torus) : list.largest_distance(torus);
    };
    return fit_torus_to_sample(rounds, sample, n, inner, min_turn, deviation);
}

}  // namespace

MaybeScored torus_region_fit(const RoundFitContext& context, FitCache& cache, const RoundKey& key,
                             TorusVariant variant, std::size_t check_points) {
    const Binding b = binding_of(variant);
    return cached_fit(cache, key, [&](const RoundKey& k) {
        return fit_round_group(context, k, b.inner, b.min_turn, kSearchFitPoints, check_points);
    });
}

MaybeScored full_region_fit(const RoundFitContext& context, const RoundKey& key, TorusVariant variant) {
    const Binding b = binding_of(variant);
    return fit_round_group(context, key, b.inner, b.min_turn);
}

bool facets_off_torus(std::span<const Shape* const> rounds, const Provider& provider, const TorusForm& torus,
                      double tol, std::size_t step) {
    std::size_t at = 0;  // the facet's place among all the rounds' facets
    for (const Shape* s : rounds) {
        for (std::size_t i = (step - at % step) % step; i < s->facets.size(); i += step) {
            const Vec3& centroid = provider_face(provider, s->facets[i]).centroid;
            if (torus_max_deviation({&centroid, 1}, torus.centre, torus.axis, torus.major, torus.minor) >
                kCentroidTolerances * tol)
                return true;
        }
        at += s->facets.size();
    }
    return false;
}

MaybeScored fit_round_group(const RoundFitContext& context, const RoundKey& key, bool inner, double min_turn,
                            std::size_t fit_points, std::size_t check_points) {
    std::vector<const Shape*> rounds;
    for (const Id k : key)
        rounds.push_back(&qel::at(context.rounds, k));
    const auto fit = fit_points > 0 ? sampled_fit(context, key, rounds, inner, min_turn, fit_points, check_points)
                                    : fit_torus_to_rounds(rounds, GroupPoints(context, key).points(), inner, min_turn);
    if (!fit)
        return std::nullopt;
    // The centroids are screened on every step-th facet where the points were.
    std::size_t step = 1;
    if (fit_points > 0 && check_points > 0)
        if (const std::size_t n = GroupList(context, key, rounds).size(); n > check_points)
            step = stride_for(n, check_points);

    TorusForm t;
    t.centre = fit->center;
    t.axis = fit->axis;
    t.major = fit->major;
    t.minor = fit->minor;
    t.dev = fit->max_dev;
    if (facets_off_torus(rounds, context.provider, t, context.tol, step))
        return std::nullopt;

    bool outward = false, inward = false;
    for (const Shape* s : rounds)
        if (std::fabs(step::dot(s->axis, fit->axis)) < kSlicelessCos) {
            outward = outward || s->sense == 1;
            inward = inward || s->sense == -1;
        }
    if (outward && inward)
        return std::nullopt;

    const bool swept = fit->sweep >= kFullSweep ||
                       std::fabs(fit->sweep - fit->turn) <= std::max(kSweepShare * fit->turn, kSweepSlack);
    if (!(fit->max_dev <= context.tol) || !swept)
        return std::nullopt;

    t.minor_use = snap_fitted_radius(fit->minor, context.tol, context.radius_step);
    return ScoredCandidate{t, fit->max_dev};
}

}  // namespace qel::facet
