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

// fit_torus_to_rounds(rounds, their points, inner, min_turn, fit_points),
// without the list of the points: the sample is taken and the deviations are
// measured face by face, where the points lie. On a large region the list ran
// to tens of megabytes, filled afresh for every fit of the search.
std::optional<RoundTorusFit> sampled_fit(const RoundFitContext& context, const RoundKey& key,
                                         std::span<const Shape* const> rounds, bool inner, double min_turn,
                                         std::size_t fit_points) {
    std::size_t n = 0;
    for (const Shape* s : rounds)
        for (const Id f : s->facets)
            n += provider_face(context.provider, f).vertices.size();
    if (n <= fit_points) {
        const GroupPoints group(context, key);
        return fit_torus_to_rounds(rounds, group.points(), inner, min_turn);
    }
    // Every step-th point of the list the rounds' faces make in order.
    const std::size_t step = (n + fit_points - 1) / fit_points;
    std::vector<Vec3> sample;
    sample.reserve(n / step + 1);
    std::size_t at = 0;  // the list index of the face's first point
    for (const Shape* s : rounds)
        for (const Id f : s->facets) {
            const auto& v = provider_face(context.provider, f).vertices;
            for (std::size_t j = (step - at % step) % step; j < v.size(); j += step)
                sample.push_back(v[j]);
            at += v.size();
        }
    const auto deviation = [&](const Vec3& centre, const Vec3& axis, double major, double minor) {
        const PlaneFrame frame = plane_frame(axis);
        const TorusFrame torus{centre, frame.e1, frame.e2, axis, major, minor};
        double worst = 0;
        for (const Shape* s : rounds)
            for (const Id f : s->facets)
                worst = std::max(worst, largest_torus_distance(provider_face(context.provider, f).vertices, torus));
        return worst;
    };
    return fit_torus_to_sample(rounds, sample, n, inner, min_turn, deviation);
}

}  // namespace

MaybeScored torus_region_fit(const RoundFitContext& context, FitCache& cache, const RoundKey& key,
                             TorusVariant variant) {
    const Binding b = binding_of(variant);
    return cached_fit(cache, key, [&](const RoundKey& k) {
        return fit_round_group(context, k, b.inner, b.min_turn, kSearchFitPoints);
    });
}

MaybeScored full_region_fit(const RoundFitContext& context, const RoundKey& key, TorusVariant variant) {
    const Binding b = binding_of(variant);
    return fit_round_group(context, key, b.inner, b.min_turn);
}

bool facets_off_torus(std::span<const Shape* const> rounds, const Provider& provider, const TorusForm& torus,
                      double tol) {
    for (const Shape* s : rounds)
        for (const Id f : s->facets) {
            const Vec3& centroid = provider_face(provider, f).centroid;
            if (torus_max_deviation({&centroid, 1}, torus.centre, torus.axis, torus.major, torus.minor) >
                kCentroidTolerances * tol)
                return true;
        }
    return false;
}

MaybeScored fit_round_group(const RoundFitContext& context, const RoundKey& key, bool inner, double min_turn,
                            std::size_t fit_points) {
    std::vector<const Shape*> rounds;
    for (const Id k : key)
        rounds.push_back(&qel::at(context.rounds, k));
    const auto fit = fit_points > 0 ? sampled_fit(context, key, rounds, inner, min_turn, fit_points)
                                    : fit_torus_to_rounds(rounds, GroupPoints(context, key).points(), inner, min_turn);
    if (!fit)
        return std::nullopt;

    TorusForm t;
    t.centre = fit->center;
    t.axis = fit->axis;
    t.major = fit->major;
    t.minor = fit->minor;
    t.dev = fit->max_dev;
    if (facets_off_torus(rounds, context.provider, t, context.tol))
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
