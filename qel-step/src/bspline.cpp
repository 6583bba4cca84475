/*
 * Evaluates uniform cubic B-splines, clamped or periodic, and derives the tangent and frame of a
 * pipe's spine from them. A parameter first becomes four weights and the indices of the control
 * points they belong to; `weighted` then sums those points. The overloads that take a Surface or a
 * Curve give nothing for another kind and otherwise forward to the typed function. No state is
 * kept between calls.
 */
#include "qel/step/bspline.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "qel/core/fault.hpp"
#include "qel/core/numerics.hpp"

namespace qel::step {

// Cox-de Boor recursion: pass j raises the degree to j in place, so N ends as the cubic weights of
// control points i to i+3. For n = 5 and t = 0.75 there are two spans, i is 1, and the weights are
// 0.03125, 0.25, 0.59375 and 0.125, which add up to 1.
BsplineBasis bspline_basis(double t, std::size_t n) {
    // Three control points leave the last weight without a point; fewer leave the
    // knot range empty. Both are broken invariants of the curve builders.
    if (n == 3)
        fault("index out of range");
    if (n < 3)
        fault("min > max, or either was NaN. min = 0, max = " +
              std::to_string(static_cast<long long>(n) - 3));
    // NaN stays NaN here and gives weights that are not numbers, as a point would.
    t = std::clamp(t, 0.0, 1.0);
    const std::size_t spans = n - 3;
    const double b = static_cast<double>(spans);
    // t = 1 would floor to one span past the end; the cap at n-4 keeps it in the last span, so i+3
    // stays below n.
    std::size_t i = std::min(saturating_cast<std::size_t>(std::floor(t * b)), n - 4);

    // Knot k, counted from the knot where span 0 begins, is clamp(k, 0, b)/b.
    auto knot = [&](std::ptrdiff_t k) {
        const auto kk = std::clamp<std::ptrdiff_t>(k, 0, static_cast<std::ptrdiff_t>(spans));
        return static_cast<double>(kk) / b;
    };
    const auto ii = static_cast<std::ptrdiff_t>(i);
    std::array<double, 4> left{}, right{}, N{1.0, 0, 0, 0};
    for (int j = 1; j <= 3; ++j) {
        left[j] = t - knot(ii + 1 - j);
        right[j] = knot(ii + j) - t;
        double carried = 0;
        for (int r = 0; r < j; ++r) {
            const double d = right[r + 1] + left[j - r];
            const double factor = std::fabs(d) < 1e-15 ? 0.0 : N[r] / d;
            N[r] = carried + right[r + 1] * factor;
            carried = left[j - r] * factor;
        }
        N[j] = carried;
    }
    return {i, N};
}

PeriodicBasis periodic_bspline_basis(double t, std::size_t n) {
    if (n == 0)
        fault("attempt to calculate the remainder with a divisor of zero");
    const double x = t - std::floor(t);
    const double d = static_cast<double>(n) * x;
    // A tiny negative t can round x up to exactly 1; the cap then gives the last index with f = 1
    // instead of the index n.
    const std::size_t i = std::min(saturating_cast<std::size_t>(std::floor(d)), n - 1);
    const double f = d - static_cast<double>(i);
    const double g = 1 - f;
    PeriodicBasis out;
    out.index = {(i + n - 1) % n, i, (i + 1) % n, (i + 2) % n};
    out.w = {g * g * g / 6, (3 * f * f * f - 6 * f * f + 4) / 6, (-3 * f * f * f + 3 * f * f + 3 * f + 1) / 6,
             f * f * f / 6};
    return out;
}

namespace {

Vec3 weighted(std::span<const Vec3> poles, const std::array<std::size_t, 4>& idx, const std::array<double, 4>& w) {
    Vec3 p{0, 0, 0};
    for (int k = 0; k < 4; ++k)
        p = add(p, scale(at(poles, idx[k]), w[k]));
    return p;
}

}  // namespace

Vec3 bspline_point(std::span<const Vec3> poles, double t) {
    const BsplineBasis b = bspline_basis(t, poles.size());
    return weighted(poles, {b.first, b.first + 1, b.first + 2, b.first + 3}, b.w);
}

std::optional<Vec3> spline_point(const Curve& curve, double t) {
    const auto* s = get_if<Spline>(&curve);
    if (!s)
        return std::nullopt;
    return bspline_point(s->poles, t);
}

Vec3 extrusion_curve_point(const Extrusion& e, double t) {
    if (!e.closed)
        return bspline_point(e.curve, t);
    const PeriodicBasis b = periodic_bspline_basis(rem_euclid(t, 1.0), e.curve.size());
    return weighted(e.curve, b.index, b.w);
}

std::optional<Vec3> extrusion_curve_point(const Surface& surface, double t) {
    const auto* e = std::get_if<Extrusion>(&surface);
    if (!e)
        return std::nullopt;
    return extrusion_curve_point(*e, t);
}

SpinePoint pipe_spine_at(const Pipe& pipe, double t) {
    SpinePoint out;
    out.point = bspline_point(pipe.spine, t);
    // Central difference; bspline_basis clamps t, so at an end of the spine it becomes one-sided.
    // The shorter step does not matter, as the length is divided out.
    const Vec3 d = sub(bspline_point(pipe.spine, t + 1e-6), bspline_point(pipe.spine, t - 1e-6));
    out.tangent = unit_or_same(d);
    return out;
}

std::optional<SpinePoint> pipe_spine_at(const Surface& surface, double t) {
    const auto* p = std::get_if<Pipe>(&surface);
    if (!p)
        return std::nullopt;
    return pipe_spine_at(*p, t);
}

// An upright pipe keeps Y along ref_dir for every t and takes as Z the part of the tangent square
// to it; otherwise Z is the tangent and X the part of ref_dir square to it.
Frame pipe_frame(const Pipe& pipe, double t) {
    const Vec3 T = pipe_spine_at(pipe, t).tangent;
    const Vec3& R = pipe.ref_dir;
    if (!pipe.upright) {
        const Vec3 n = unit_or_same(sub(R, scale(T, dot(R, T))));
        return {n, cross(T, n), T};
    }
    const Vec3 a = unit_or_same(R);
    const Vec3 v = unit_or_same(sub(T, scale(R, dot(T, R))));
    return {cross(a, v), a, v};
}

std::optional<Frame> pipe_frame(const Surface& surface, double t) {
    const auto* p = std::get_if<Pipe>(&surface);
    if (!p)
        return std::nullopt;
    return pipe_frame(*p, t);
}

}  // namespace qel::step
