#include "qel/facet/geometry/circle_fit.hpp"

#include <cmath>
#include <vector>

#include "elimination.hpp"
#include "qel/facet/geometry/linalg.hpp"
#include "qel/facet/geometry/residual_bounds.hpp"
#include "qel/facet/geometry/torus_sums.hpp"

namespace qel::facet {

using step::Vec2;
using step::Vec3;

namespace {

constexpr std::size_t max_fit_points = 400;

// At most 400 points: every ceil(n/400)-th from the first.
template <class P>
std::vector<P> thinned(std::span<const P> points) {
    const std::size_t n = points.size();
    if (n <= max_fit_points)
        return {points.begin(), points.end()};
    const std::size_t stride = circle_fit_stride(n);
    std::vector<P> out;
    out.reserve(n / stride + 1);
    for (std::size_t i = 0; i < n; i += stride)
        out.push_back(points[i]);
    return out;
}

}  // namespace

std::size_t circle_fit_stride(std::size_t n) {
    return n <= max_fit_points ? 1 : (n + max_fit_points - 1) / max_fit_points;
}

std::optional<Circle2> fit_circle_kasa(std::span<const Vec2> points) {
    const std::size_t n = points.size();
    if (n <= 2)
        return std::nullopt;
    Vec2 m{0, 0};
    for (const Vec2& p : points) {
        m[0] += p[0];
        m[1] += p[1];
    }
    m[0] /= static_cast<double>(n);
    m[1] /= static_cast<double>(n);
    double sxx = 0, sxy = 0, syy = 0, sx = 0, sy = 0, sxs = 0, sys = 0, ss = 0;
    for (const Vec2& p : points) {
        const double dx = p[0] - m[0], dy = p[1] - m[1], s = dx * dx + dy * dy;
        sxx += dx * dx;
        sxy += dx * dy;
        syy += dy * dy;
        sx += dx;
        sy += dy;
        sxs += s * dx;
        sys += s * dy;
        ss += s;
    }
    const auto def = solve3({{{sxx, sxy, sx}, {sxy, syy, sy}, {sx, sy, static_cast<double>(n)}}}, {-sxs, -sys, -ss});
    if (!def)
        return std::nullopt;
    const double ux = -(*def)[0] / 2, uy = -(*def)[1] / 2;
    const double q = ux * ux + uy * uy - (*def)[2];
    if (!(q > 0))
        return std::nullopt;
    return Circle2{{m[0] + ux, m[1] + uy}, std::sqrt(q)};
}

std::optional<Circle2> fit_circle(std::span<const Vec2> points) {
    const std::vector<Vec2> pts = thinned(points);
    auto start = fit_circle_kasa(pts);
    if (!start)
        return std::nullopt;
    double cx = start->center[0], cy = start->center[1], r = start->r;
    for (int step = 0; step < 10; ++step) {
        Augmented<3> normal{};
        for (const Vec2& p : pts) {
            const double dx = p[0] - cx, dy = p[1] - cy;
            const double d = std::sqrt(dx * dx + dy * dy);
            if (d < 1e-12)
                continue;
            const double res = d - r;
            add_normal_row<3>(normal, {-dx / d, -dy / d, -1.0}, res);
        }
        const auto delta = solve_normal<3>(normal);
        if (!delta)
            break;
        cx += (*delta)[0];
        cy += (*delta)[1];
        r += (*delta)[2];
        if (std::fabs((*delta)[0]) + std::fabs((*delta)[1]) + std::fabs((*delta)[2]) < 1e-7 * std::fabs(r))
            break;
    }
    return Circle2{{cx, cy}, std::fabs(r)};
}

namespace {

// At most 10 Gauss-Newton steps on the residual rho - r0 - k (h - h0) in the
// centre, r0 and k. The normal equations are this loop's hot spot: they are
// summed a few points side by side, to the bits of a point-by-point loop.
ConeCircle refine_cone(const std::vector<Vec3>& pts, double h0, ConeCircle c) {
    for (int step = 0; step < 10; ++step) {
        const NormalSums<4> normal = cone_circle_sums(pts, {c.center[0], c.center[1], h0, c.r0, c.k});
        const auto delta = solve_normal<4>(normal);
        if (!delta)
            break;
        c.center[0] += (*delta)[0];
        c.center[1] += (*delta)[1];
        c.r0 += (*delta)[2];
        c.k += (*delta)[3];
        const double size = std::fabs((*delta)[0]) + std::fabs((*delta)[1]) + std::fabs((*delta)[2]) +
                            std::fabs((*delta)[3]);
        if (size < 1e-7 * std::max(c.r0, 1e-6))
            break;
    }
    return c;
}

// The centre of the algebraic fit x^2 + y^2 = a x + b y + c + d h: a circle
// whose squared radius changes linearly with the height. It is exact for the
// corners of a cone strip (points on two circles at two heights), where the
// plain circle fit of the (x, y) points, blind to the heights, mixes both
// circles into one and starts the refinement far off. Nothing when the
// heights do not vary or the system is singular.
std::optional<Vec2> algebraic_cone_centre(const std::vector<Vec3>& pts) {
    if (pts.size() < 4)
        return std::nullopt;
    Vec3 m{0, 0, 0};
    for (const Vec3& p : pts)
        m = step::add(m, p);
    m = step::scale(m, 1.0 / static_cast<double>(pts.size()));
    Augmented<4> normal{};
    for (const Vec3& p : pts) {
        const double dx = p[0] - m[0], dy = p[1] - m[1];
        add_normal_row<4>(normal, {dx, dy, 1.0, p[2] - m[2]}, -(dx * dx + dy * dy));
    }
    const auto abcd = solve_normal<4>(normal);
    if (!abcd)
        return std::nullopt;
    return Vec2{m[0] + (*abcd)[0] / 2, m[1] + (*abcd)[1] / 2};
}

// Radius at h0 and slope of the distances from `center` over the heights, by
// least squares; slope 0 when the heights do not vary.
ConeCircle cone_about(const std::vector<Vec3>& pts, double h0, const Vec2& center) {
    const double n = static_cast<double>(pts.size());
    double mh = 0, mr = 0;
    for (const Vec3& p : pts) {
        mh += p[2] - h0;
        mr += std::hypot(p[0] - center[0], p[1] - center[1]);
    }
    mh /= n;
    mr /= n;
    double num = 0, den = 0;
    for (const Vec3& p : pts) {
        const double dh = p[2] - h0 - mh;
        num += dh * (std::hypot(p[0] - center[0], p[1] - center[1]) - mr);
        den += dh * dh;
    }
    const double k = den > 1e-12 ? num / den : 0.0;
    return {center, mr - k * mh, k};
}

double cone_rms(const std::vector<Vec3>& pts, double h0, const ConeCircle& c) {
    double sum = 0;
    for (const Vec3& p : pts) {
        const double d = std::hypot(p[0] - c.center[0], p[1] - c.center[1]) - c.r0 - c.k * (p[2] - h0);
        sum += d * d;
    }
    return pts.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(pts.size()));
}

// Bounds sure to hold cone_rms, found without hypot.
std::optional<Bounds> cone_rms_bounds(const std::vector<Vec3>& pts, double h0, const ConeCircle& c) {
    ResidualSquares squares;
    for (const Vec3& p : pts) squares.add(p[0] - c.center[0], p[1] - c.center[1], c.r0 + c.k * (p[2] - h0));
    return squares.rms();
}

// Whether the second start's result replaces the first: it must fit clearly
// better (half the rms or less) than a first fit that is not already exact.
// The bounds decide nearly every case; a near call takes the rms itself.
bool alternative_fits_better(const std::vector<Vec3>& pts, double h0, const ConeCircle& fit, const ConeCircle& alt) {
    const double exact_enough = 1e-9 * std::max(fit.r0, 1e-6);
    const auto f = cone_rms_bounds(pts, h0, fit);
    const auto a = cone_rms_bounds(pts, h0, alt);
    if (f && a) {
        if (f->hi <= exact_enough || a->lo >= 0.5 * f->hi)
            return false;
        if (f->lo > exact_enough && a->hi < 0.5 * f->lo)
            return true;
    }
    const double fit_rms = cone_rms(pts, h0, fit);
    return cone_rms(pts, h0, alt) < 0.5 * fit_rms && fit_rms > exact_enough;
}

}  // namespace

std::optional<ConeCircle> fit_cone_circle(std::span<const Vec3> points, double h0) {
    const std::vector<Vec3> pts = thinned(points);
    std::vector<Vec2> xy;
    xy.reserve(pts.size());
    for (const Vec3& p : pts)
        xy.push_back({p[0], p[1]});
    std::optional<ConeCircle> fit;
    if (const auto start = fit_circle_kasa(xy)) {
        const double cx = start->center[0], cy = start->center[1], r0 = start->r;
        double num = 0, den = 0;
        for (const Vec3& p : pts) {
            const double dh = p[2] - h0;
            const double dx = p[0] - cx, dy = p[1] - cy;
            num += dh * (std::sqrt(dx * dx + dy * dy) - r0);
            den += dh * dh;
        }
        fit = refine_cone(pts, h0, {{cx, cy}, r0, den > 1e-12 ? num / den : 0.0});
        if (!(fit->r0 > 0))
            fit.reset();
    }
    // A second start from the height-aware algebraic fit; it replaces the first
    // result only when it fits clearly better (half the rms or less), so fits
    // that already converge keep their exact values.
    if (const auto centre = algebraic_cone_centre(pts)) {
        const ConeCircle alt = refine_cone(pts, h0, cone_about(pts, h0, *centre));
        if (alt.r0 > 0) {
            if (!fit) {
                fit = alt;
            } else if (alternative_fits_better(pts, h0, *fit, alt)) {
                fit = alt;
            }
        }
    }
    return fit;
}

TorusFit refine_axis(std::span<const Vec3> points, Vec3& c, Vec3& a, double major, double minor) {
    using step::add;
    using step::cross;
    using step::dot;
    using step::scale;
    for (int iter = 0; iter < 12; ++iter) {
        // In-plane frame from the coordinate axis least aligned with a.
        const double ax = std::fabs(a[0]), ay = std::fabs(a[1]), az = std::fabs(a[2]);
        const Vec3 ref = (ax <= ay && ax <= az) ? Vec3{1, 0, 0} : (ay <= az ? Vec3{0, 1, 0} : Vec3{0, 0, 1});
        const Vec3 u = step::unit_or_zero(cross(ref, a));
        const Vec3 w = cross(a, u);

        const auto step = solve_normal<7>(free_axis_sums(points, {c, u, w, a, major, minor}));
        if (!step)
            break;
        const auto& s = *step;
        c = add(c, add(scale(u, s[0]), add(scale(w, s[1]), scale(a, s[2]))));
        a = step::unit_or_zero(add(a, add(scale(u, s[3]), scale(w, s[4]))));
        major += s[5];
        minor += s[6];
        double size = 0;
        for (double x : s)
            size += std::fabs(x);
        if (size < 1e-7 * std::fabs(minor))
            break;
    }
    return TorusFit{c, a, major, std::fabs(minor)};
}

}  // namespace qel::facet
