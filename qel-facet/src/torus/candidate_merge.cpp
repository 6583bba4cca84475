// The candidate merge. Two candidates merge when one surface carries the
// other's points within tol; the union's points then go to the surface of the
// two that fits them more closely, which is refitted to the union when the
// refit (of the same kind, and for a torus of the same ring or spindle shape)
// is strictly closer. A merged candidate is compared again with every later
// one, since its grown point set may now carry candidates it did not before.
#include "qel/facet/torus/candidate_merge.hpp"

#include <cmath>
#include <span>

#include "qel/facet/geometry/circle_fit.hpp"
#include "qel/facet/torus/candidate_filters.hpp"
#include "qel/facet/torus/torus_fit.hpp"

namespace qel::facet {

using step::Vec3;

namespace {

// The base surface refitted to the union points, when that is strictly closer
// than `best`; otherwise nothing.
std::optional<TorusCandidate> refit(const TorusCandidate& base, const std::vector<Vec3>& points, double best,
                                    double tol, double radius_step) {
    if (const auto* s = std::get_if<SphereForm>(&base)) {
        const auto fit = fit_sphere(points);
        if (!fit || !(fit->max_dev < best))
            return std::nullopt;
        SphereForm out = *s;
        out.centre = fit->center;
        out.r = fit->r;
        out.r_use = snap_fitted_radius(fit->r, tol, radius_step);
        out.dev = fit->max_dev;
        return out;
    }
    const auto& t = std::get<TorusForm>(base);
    Vec3 centre = t.centre, axis = t.axis;
    const TorusFit fit = refine_axis(points, centre, axis, t.major, t.minor);
    if (!step::finite(fit.center) || !step::finite(fit.axis) || !std::isfinite(fit.major) || !std::isfinite(fit.minor) ||
        !(fit.minor > 0))
        return std::nullopt;
    const bool spindle = t.minor > t.major;  // false when either is NaN
    if (!torus_shape_holds(fit.major, fit.minor, spindle))
        return std::nullopt;
    const double d = torus_max_deviation(points, fit.center, fit.axis, fit.major, fit.minor);
    if (!(d < best))
        return std::nullopt;
    TorusForm out = t;
    out.centre = fit.center;
    out.axis = fit.axis;
    out.major = fit.major;
    out.minor = fit.minor;
    out.minor_use = snap_fitted_radius(fit.minor, tol, radius_step);
    out.dev = d;
    return out;
}

template <class C>
auto& candidate_rounds(C& c) {
    return std::visit([](auto& x) -> auto& { return x.rounds; }, c);
}

double& candidate_dev(TorusCandidate& c) {
    return std::visit([](auto& x) -> double& { return x.dev; }, c);
}

// The merged record of g and f, or nothing when their cross deviations or the
// union's deviation exceed tol. `u` holds g's points, `ng` of them, on entry;
// f's points are appended to make the union's, g's then f's, in one list, and
// each candidate's own points are a part of it. On a finely faceted part one
// candidate can hold most of the model's facets, so no second copy is made,
// and the caller keeps g's points for every f it pairs with g.
std::optional<TorusCandidate> merged(const Provider& provider, const TorusCandidate& g, const TorusCandidate& f,
                                     std::vector<Vec3>& u, std::size_t ng, double tol, double radius_step) {
    u.resize(ng);
    u.reserve(ng + candidate_point_count(provider, f));
    append_candidate_points(provider, f, u);
    const std::span<const Vec3> pg(u.data(), ng), pf(u.data() + ng, u.size() - ng);
    const double cross = std::fmin(max_deviation(g, pf), max_deviation(f, pg));
    if (cross > tol)
        return std::nullopt;
    const double dg = max_deviation(g, u), df = max_deviation(f, u);
    const bool g_base = dg <= df;  // false when either is NaN
    const double best = std::isnan(dg) && std::isnan(df) ? dg : std::fmin(dg, df);
    TorusCandidate out = g_base ? g : f;
    candidate_dev(out) = best;
    if (auto better = refit(out, u, best, tol, radius_step))
        out = std::move(*better);
    std::vector<Id>& faces = candidate_faces(out);
    faces = candidate_faces(g);
    const std::vector<Id>& more = candidate_faces(f);
    faces.insert(faces.end(), more.begin(), more.end());
    std::vector<Id>& rounds = candidate_rounds(out);
    rounds = candidate_rounds(g);
    const std::vector<Id>& fr = candidate_rounds(f);
    rounds.insert(rounds.end(), fr.begin(), fr.end());
    if (candidate_dev(out) > tol)
        return std::nullopt;
    return out;
}

}  // namespace

void merge_torus_candidates(const Provider& provider, std::vector<TorusCandidate>& candidates, double tol,
                            double radius_step) {
    std::vector<Vec3> u;  // candidate g's points, then those of the f it is paired with
    for (std::size_t g = 0; g + 1 < candidates.size(); ++g) {
        u.clear();
        append_candidate_points(provider, candidates[g], u);
        std::size_t ng = u.size();
        for (std::size_t f = g + 1; f < candidates.size();) {
            if (auto m = merged(provider, candidates[g], candidates[f], u, ng, tol, radius_step)) {
                candidates[g] = std::move(*m);
                candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(f));
                f = g + 1;
                // The merged candidate's faces are g's then f's, so the union's
                // points are its own, in the order a fresh copy would give.
                ng = u.size();
            } else {
                ++f;
            }
        }
    }
}

}  // namespace qel::facet
