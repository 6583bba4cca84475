// Extrusion profile fit. The points are projected into the plane across the
// direction, so heights never refuse a fit; they only set the surface's height
// range. Parameters start from the given curve and are refreshed four times by
// projecting every point onto the latest fit.
#include "qel/facet/extrude/profile_fit.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

#include "qel/core/numerics.hpp"
#include "qel/step/bspline.hpp"
#include "qel/step/surface_eval.hpp"
#include "qel/step/surface_export.hpp"

namespace qel::facet {

using namespace qel::step;

namespace {

constexpr double kTurnWeight = 20;      // tol of parameter length per radian of turning
constexpr double kSpan = 100;           // tol of profile length per control point at the start
constexpr std::size_t kMinCount = 6;    // fewest control points of a first fit
constexpr std::size_t kMaxCount = 400;
constexpr double kGrow = 1.4;           // a failed count grows by this factor (at least by one)
constexpr double kProfileFitShare = 0.7;       // points must lie within this share of tol
constexpr double kProfileSmooth = 1e-4;        // second-difference penalty per point and control point
constexpr int kProfileRefits = 4;
constexpr double kMinStep = 1e-12;      // shorter steps make no turn

Vec3 project(const Vec3& p, const Vec3& origin, const Vec3& d) { return sub(p, scale(d, dot(sub(p, origin), d))); }

double profile_param(const Extrusion& e, double u) { return e.closed ? u / (2 * std::numbers::pi) : u; }

}  // namespace

double turning_angle(std::span<const Vec3> q, std::size_t i, bool closed) {
    const std::size_t n = q.size();
    if (!closed && (i == 0 || i + 1 == n)) return 0;
    const Vec3 a = sub(q[i], q[(i + n - 1) % n]);
    const Vec3 b = sub(q[(i + 1) % n], q[i]);
    const double la = norm(a), lb = norm(b);
    if (la < kMinStep || lb < kMinStep) return 0;
    return std::acos(std::clamp(dot(a, b) / (la * lb), -1.0, 1.0));
}

std::optional<std::vector<Vec3>> fit_profile_bspline(std::span<const Vec3> x, std::span<const double> t,
                                                     std::size_t m, bool periodic) {
    std::vector<std::vector<double>> mat(m, std::vector<double>(m, 0.0));
    std::vector<Vec3> rhs(m, Vec3{0, 0, 0});
    const std::size_t count = std::min(x.size(), t.size());
    for (std::size_t j = 0; j < count; ++j) {
        std::array<std::size_t, 4> index{};
        std::array<double, 4> w{};
        if (periodic) {
            const PeriodicBasis b = periodic_bspline_basis(rem_euclid(t[j], 1.0), m);
            index = b.index;
            w = b.w;
        } else {
            const BsplineBasis b = bspline_basis(t[j], m);
            for (std::size_t a = 0; a < 4; ++a) index[a] = b.first + a;
            w = b.w;
        }
        for (std::size_t a = 0; a < 4; ++a) {
            for (std::size_t b = 0; b < 4; ++b) mat[index[a]][index[b]] += w[a] * w[b];
            rhs[index[a]] = add(rhs[index[a]], scale(x[j], w[a]));
        }
    }
    const double lambda = kProfileSmooth * static_cast<double>(x.size()) / static_cast<double>(m);
    constexpr std::array<double, 3> second{1, -2, 1};
    const std::size_t rows = periodic ? m : (m >= 2 ? m - 2 : 0);
    for (std::size_t h = 0; h < rows; ++h)
        for (std::size_t a = 0; a < 3; ++a)
            for (std::size_t b = 0; b < 3; ++b) mat[(h + a) % m][(h + b) % m] += lambda * second[a] * second[b];

    std::vector<Vec3> curve = solve_points(mat, rhs);
    // The elimination has no pivot test: a singular system shows only as values
    // that are not finite, and such a curve must never reach the model.
    for (const Vec3& c : curve)
        if (!std::isfinite(c[0]) || !std::isfinite(c[1]) || !std::isfinite(c[2])) return std::nullopt;
    return curve;
}

std::optional<Surface> fit_extrusion_profile(const Surface& surface, std::span<const Vec3> points, double seam,
                                             std::size_t m, double tol) {
    const auto* given = std::get_if<Extrusion>(&surface);
    if (!given || given->curve.empty() || points.empty()) return std::nullopt;
    const Vec3 c0 = given->curve.front();
    const Vec3& dir = given->dir;
    const bool closed = given->closed;

    std::vector<Vec3> q(points.size());
    std::vector<double> t(points.size());
    for (std::size_t j = 0; j < points.size(); ++j) {
        q[j] = project(points[j], c0, dir);
        const std::optional<Vec2> uv = extrusion_uv(surface, q[j]);
        if (!uv)
            t[j] = 0;
        else if (closed)
            t[j] = rem_euclid((*uv)[0] / (2 * std::numbers::pi) - seam, 1.0);
        else
            t[j] = (*uv)[0];
    }

    Extrusion fit;
    for (int round = 0; round < kProfileRefits; ++round) {
        std::optional<std::vector<Vec3>> curve = fit_profile_bspline(q, t, m, closed);
        if (!curve) return std::nullopt;
        fit = Extrusion{std::move(*curve), closed, dir, {0, 0}};
        for (std::size_t j = 0; j < q.size(); ++j) t[j] = profile_param(fit, extrusion_uv(fit, q[j])[0]);
    }

    double worst = 0;
    for (std::size_t j = 0; j < q.size(); ++j) {
        const double dist = norm(sub(q[j], extrusion_curve_point(fit, t[j])));
        if (dist > worst) worst = dist;  // a distance that is not a number is passed over
    }
    if (worst > kProfileFitShare * tol) return std::nullopt;

    const Vec3 origin = fit.curve.front();
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const Vec3& p : points) {
        const double z = dot(dir, sub(p, origin));
        lo = std::min(lo, z);
        hi = std::max(hi, z);
    }
    fit.h = {lo - tol, hi + tol};
    return Surface{std::move(fit)};
}

std::optional<Surface> fit_extrusion(std::span<const Vec3> profile, std::span<const Vec3> points, bool closed,
                                     const Vec3& d, double tol) {
    const std::size_t n = profile.size();
    if (n == 0) return std::nullopt;
    std::vector<Vec3> q(n);
    for (std::size_t i = 0; i < n; ++i) q[i] = project(profile[i], profile[0], d);
    std::vector<double> theta(n);
    for (std::size_t i = 0; i < n; ++i) theta[i] = turning_angle(q, i, closed);

    std::vector<double> c(n, 0.0);
    const double turn = kTurnWeight * tol;
    for (std::size_t i = 0; i + 1 < n; ++i) c[i + 1] = c[i] + norm(sub(q[i + 1], q[i])) + turn * (theta[i] + theta[i + 1]);
    double total = c[n - 1];
    if (closed) total += norm(sub(q[0], q[n - 1])) + turn * (theta[n - 1] + theta[0]);
    if (!(total > 0)) return std::nullopt;
    std::vector<double> t(n);
    for (std::size_t i = 0; i < n; ++i) t[i] = c[i] / total;

    std::size_t m = std::max(kMinCount, saturating_cast<std::size_t>(std::floor(total / (kSpan * tol))));
    const std::size_t cap = profile_count_cap(std::max(points.size(), n));
    while (m <= cap) {
        if (std::optional<std::vector<Vec3>> curve = fit_profile_bspline(q, t, m, closed)) {
            const Surface first{Extrusion{std::move(*curve), closed, d, {0, 0}}};
            if (std::optional<Surface> s = fit_extrusion_profile(first, points, 0.0, m, tol)) return s;
        }
        m = next_profile_count(m);
    }
    return std::nullopt;
}

std::size_t next_profile_count(std::size_t m) {
    return std::max(m + 1, saturating_cast<std::size_t>(std::floor(kGrow * static_cast<double>(m))));
}

std::size_t profile_count_cap(std::size_t points) { return std::min(kMaxCount, points / 2); }

}  // namespace qel::facet
