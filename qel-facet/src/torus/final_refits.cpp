// The last refit of a candidate: iterated fits on the points near the current
// surface (at most four), kept only when they lower the median residual and
// leave the radius within tol; then the face filter.
#include "qel/facet/torus/final_refits.hpp"

#include <algorithm>
#include <cmath>

#include "qel/facet/geometry/circle_fit.hpp"
#include "qel/facet/parallel/parallel.hpp"
#include "qel/facet/rewrite/provider.hpp"
#include "qel/facet/torus/candidate_filters.hpp"
#include "qel/facet/torus/torus_fit.hpp"

namespace qel::facet {

namespace {

using step::Vec3;

constexpr double kTinyMedian = 0.01;  // in tol
constexpr int kRefits = 4;
constexpr std::size_t kMinRefitInliers = 10;
constexpr std::size_t kFilterStretch = 16384;  // faces judged per stretch of the face filter

// The candidate's face vertices, sorted, exact duplicates once. Points that
// compare equal here have the same bits, so a stable sort on the workers
// gives the order a plain sort would: a candidate runs to millions of points.
std::vector<Vec3> refit_points(const Provider& provider, const TorusCandidate& candidate) {
    std::vector<Vec3> points = candidate_points(provider, candidate);
    const auto less = [](const Vec3& a, const Vec3& b) {
        for (int i = 0; i < 3; ++i)
            if (const auto o = std::strong_order(a[i], b[i]); o != 0)
                return o < 0;
        return false;
    };
    parallel_stable_sort(points, less);
    points.erase(std::unique(points.begin(), points.end()), points.end());
    return points;
}

double residual(const TorusCandidate& s, const Vec3& p) { return max_deviation(s, {&p, 1}); }

double median(const TorusCandidate& s, const std::vector<Vec3>& points) {
    if (const auto* t = std::get_if<TorusForm>(&s))
        return torus_residual_median(points, t->centre, t->axis, t->major, t->minor);
    const auto& sp = std::get<SphereForm>(s);
    return sphere_residual_median(points, sp.centre, sp.r);
}

// One refit of S on its inliers; none when the candidate must keep its surface.
std::optional<TorusCandidate> refit_once(const TorusCandidate& s, const std::vector<Vec3>& inliers, bool spindle) {
    TorusCandidate next = s;
    if (auto* sp = std::get_if<SphereForm>(&next)) {
        const std::optional<SphereFit> fit = fit_sphere(inliers);
        if (!fit)
            return std::nullopt;
        sp->centre = fit->center;
        sp->r = fit->r;
        return next;
    }
    auto& t = std::get<TorusForm>(next);
    Vec3 c = t.centre, a = t.axis;
    const TorusFit fit = refine_axis(inliers, c, a, t.major, t.minor);
    if (!step::finite(fit.center) || !step::finite(fit.axis) || !std::isfinite(fit.major) || !std::isfinite(fit.minor) ||
        !(fit.minor > 0) || !torus_shape_holds(fit.major, fit.minor, spindle))
        return std::nullopt;
    t.centre = fit.center;
    t.axis = fit.axis;
    t.major = fit.major;
    t.minor = fit.minor;
    return next;
}

void refit_surface(TorusCandidate& candidate, const std::vector<Vec3>& points, double tol) {
    const double m0 = median(candidate, points);
    if (m0 <= kTinyMedian * tol)
        return;
    const auto* torus = std::get_if<TorusForm>(&candidate);
    const bool spindle = torus && torus->minor > torus->major;
    TorusCandidate s = candidate;
    for (int round = 0; round < kRefits; ++round) {
        const double m = median(s, points);
        std::vector<Vec3> inliers;
        for (const Vec3& p : points)
            if (residual(s, p) <= 3 * m + 1e-6)
                inliers.push_back(p);
        if (inliers.size() < kMinRefitInliers)
            break;
        std::optional<TorusCandidate> next = refit_once(s, inliers, spindle);
        if (!next)
            return;
        s = std::move(*next);
    }
    const double m1 = median(s, points);
    if (auto* t = std::get_if<TorusForm>(&candidate)) {
        const auto& n = std::get<TorusForm>(s);
        if (!(m1 < m0) || !(std::fabs(n.minor - t->minor) <= tol))
            return;
        t->centre = n.centre;
        t->axis = step::dot(n.axis, t->axis) < 0 ? step::scale(n.axis, -1) : n.axis;
        t->major = n.major;
        t->minor = n.minor;
        t->minor_use = snap_fitted_radius(n.minor, tol, kRadiusStep);
    } else {
        auto& sp = std::get<SphereForm>(candidate);
        const auto& n = std::get<SphereForm>(s);
        if (!(m1 < m0) || !(std::fabs(n.r - sp.r) <= tol))
            return;
        sp.centre = n.centre;
        sp.r = n.r;
        sp.r_use = snap_fitted_radius(n.r, tol, kRadiusStep);
    }
}

}  // namespace

void refit_candidate(const Provider& provider, TorusCandidate& candidate, double tol) {
    refit_surface(candidate, refit_points(provider, candidate), tol);
    // The faces are judged in stretches on the workers, each keeping its own
    // in order; the stretches join in order, as one scan would keep them.
    std::vector<Id>& faces = candidate_faces(candidate);
    const std::vector<std::vector<Id>> parts =
        parallel_stretches(faces.size(), kFilterStretch, [&](std::size_t from, std::size_t to) {
            std::vector<Id> kept;
            for (std::size_t k = from; k < to; ++k)
                if (max_deviation(candidate, provider_face(provider, faces[k]).vertices) <= tol)
                    kept.push_back(faces[k]);
            return kept;
        });
    std::size_t total = 0;
    for (const std::vector<Id>& p : parts) total += p.size();
    std::vector<Id> kept;
    kept.reserve(total);
    for (const std::vector<Id>& p : parts) kept.insert(kept.end(), p.begin(), p.end());
    faces = std::move(kept);
}

}  // namespace qel::facet
