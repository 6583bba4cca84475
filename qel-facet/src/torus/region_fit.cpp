// The region fit of a round group: the torus of fit_torus_to_rounds, kept only
// when every facet centroid lies within 10 tol of it, the rounds across its
// axis all face the same side, its points lie within tol and the rounds'
// centres sweep about as far as their axes turn (or a quarter turn at least).
#include "qel/facet/torus/region_fit.hpp"

#include <algorithm>
#include <cmath>

#include "qel/core/fault.hpp"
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

}  // namespace

MaybeScored torus_region_fit(const RoundFitContext& context, FitCache& cache, const RoundKey& key,
                             TorusVariant variant) {
    const Binding b = binding_of(variant);
    return cached_fit(cache, key,
                      [&](const RoundKey& k) { return fit_round_group(context, k, b.inner, b.min_turn); });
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

MaybeScored fit_round_group(const RoundFitContext& context, const RoundKey& key, bool inner, double min_turn) {
    std::vector<const Shape*> rounds;
    for (const Id k : key)
        rounds.push_back(&qel::at(context.rounds, k));
    const GroupPoints group(context, key);
    const auto fit = fit_torus_to_rounds(rounds, group.points(), inner, min_turn);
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
