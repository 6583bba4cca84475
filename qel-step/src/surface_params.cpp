/*
 * Finds the parameters (u, v) of a point q on four kinds of surface. Helicoid and TubeField work
 * directly from the coordinates of q in the axis frame. Pipe and Extrusion compare q with cached
 * curve samples, choose a starting interval, then refine the parameter iteratively. The samples
 * sit in thread-local caches that are refilled when the surface differs from the one last sampled,
 * so a cache has to be matched before its samples are read. The overloads taking a Surface return
 * nullopt when it holds another kind.
 */
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "qel/core/angles.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/numerics.hpp"
#include "qel/step/surface_eval.hpp"
#include "surface_axes.hpp"

namespace qel::step {

namespace {

double dist2(const Vec3& a, const Vec3& b) {
    const Vec3 d = sub(a, b);
    return dot(d, d);
}

}  // namespace

// u is the unwrapped angle about the axis. v is a profile position, segment index plus fraction:
// 1.5 is halfway along the second segment. It can fall below 0 or exceed the segment count,
// because the end segments are extended.
std::optional<Vec2> helicoid_uv(const Surface& surface, const Vec3& q) {
    const auto* h = std::get_if<Helicoid>(&surface);
    if (!h)
        return std::nullopt;
    const auto& prof = h->profile;
    if (prof.empty())
        fault("helicoid without a profile");
    const AxisFrame fr = axis_frame(h->axis, h->ref_dir);
    const Vec3 d = sub(q, h->origin);
    const double dx = dot(d, fr.x), dy = dot(d, fr.y);
    const double theta = std::atan2(dy, dx);
    const double z = dot(d, fr.a);
    const double rho = std::sqrt(dx * dx + dy * dy);

    // The turn: nearest the middle of a short range, else the turn that puts the
    // profile's axial middle at the point's height. Halves go away from zero.
    double k;
    // For range 3 to 5 and theta -2.5, (4 + 2.5) / 2pi is about 1.03, so k = 1 and u is about
    // 3.78, inside the range.
    if (h->range[1] - h->range[0] < kTwoPi) {
        k = round_half_away(((h->range[0] + h->range[1]) / 2 - theta) / kTwoPi);
    } else {
        const double mid = (prof.front()[0] + prof.back()[0]) / 2;
        k = round_half_away(((z - mid) * kTwoPi / h->pitch - theta) / kTwoPi);
    }
    const double u = theta + kTwoPi * k;
    if (prof.size() == 1)
        return Vec2{u, 0.0};

    // Takes the axial advance at u out of the height, and the taper out of the radius, so that q
    // can be compared with the profile points in their own plane. u must be final by now: a turn
    // more or less shifts qs by a whole pitch.
    const double qs = z - h->pitch * u / kTwoPi;
    const double qw = rho - h->taper[1] * (z - h->taper[0]);
    const std::size_t segs = prof.size() - 1;
    double best = std::numeric_limits<double>::max();
    double v = 0;
    for (std::size_t j = 0; j < segs; ++j) {
        const Vec2 a = prof[j], b = prof[j + 1];
        const double ex = b[0] - a[0], ey = b[1] - a[1];
        // The floor on the squared length avoids 0/0 when two neighbouring profile points
        // coincide; lambda is then 0.
        double lambda = ((qs - a[0]) * ex + (qw - a[1]) * ey) / std::max(ex * ex + ey * ey, 1e-300);
        // Middle segments are bounded at both ends; the first extends backwards,
        // the last forwards, a single segment both ways.
        if (segs > 1) {
            if (j > 0)
                lambda = std::max(lambda, 0.0);
            if (j + 1 < segs)
                lambda = std::min(lambda, 1.0);
        }
        const double px = a[0] + lambda * ex - qs, py = a[1] + lambda * ey - qw;
        const double dd = px * px + py * py;
        if (dd < best) {
            best = dd;
            v = static_cast<double>(j) + lambda;
        }
    }
    return Vec2{u, v};
}

// Both angles lie in [-pi, pi]. v is measured around the tube centre circle of radius major, and
// is 0 on the side away from the axis.
std::optional<Vec2> tubefield_uv(const Surface& surface, const Vec3& q) {
    const auto* tf = std::get_if<TubeField>(&surface);
    if (!tf)
        return std::nullopt;
    const AxisFrame fr = axis_frame(tf->axis, tf->ref_dir);
    const Vec3 d = sub(q, tf->center);
    const double dx = dot(d, fr.x), dy = dot(d, fr.y);
    return Vec2{std::atan2(dy, dx), std::atan2(dot(d, fr.a), std::sqrt(dx * dx + dy * dy) - tf->major)};
}

namespace {

// The last Pipe a thread sampled: the fields the samples depend on, and per
// sample its spine parameter, spine point and advance direction.
struct PipeCache {
    bool valid = false;
    std::vector<Vec3> spine;
    Vec3 ref_dir{};
    bool upright = false;
    std::vector<double> t;
    std::vector<Vec3> point;
    std::vector<Vec3> e3;

    // Compares exactly, so any change to the spine forces a refill. phi is left out of the key;
    // the projection reads it from the pipe it is given.
    bool matches(const Pipe& p) const {
        return valid && spine == p.spine && ref_dir == p.ref_dir && upright == p.upright;
    }
    // Invalid until the samples are complete: a fill cut short (out of memory)
    // must not leave samples of another surface under this key.
    void fill(const Pipe& p) {
        valid = false;
        spine = p.spine;
        ref_dir = p.ref_dir;
        upright = p.upright;
        // Four intervals per control point, both ends included: 4 points give 17 samples at t = 0,
        // 1/16, ... 1.
        const std::size_t count = 4 * p.spine.size();
        t.assign(count + 1, 0);
        point.assign(count + 1, Vec3{});
        e3.assign(count + 1, Vec3{});
        for (std::size_t k = 0; k <= count; ++k) {
            t[k] = static_cast<double>(k) / static_cast<double>(count);
            point[k] = bspline_point(p.spine, t[k]);
            e3[k] = pipe_frame(p, t[k]).z;
        }
        valid = true;
    }
};

struct ExtrusionCache {
    bool valid = false;
    std::vector<Vec3> curve;
    bool closed = false;
    Vec3 dir{};
    Vec2 h{};
    std::vector<Vec3> samples;

    bool matches(const Extrusion& e) const {
        return valid && closed == e.closed && curve == e.curve && dir == e.dir && h == e.h;
    }
    void fill(const Extrusion& e) {
        valid = false;
        curve = e.curve;
        closed = e.closed;
        dir = e.dir;
        h = e.h;
        const std::size_t k = 8 * e.curve.size();
        // A closed curve omits t = 1, where it is back at sample 0; an open one needs it as its
        // end. With 4 control points that is 32 samples against 33.
        const std::size_t count = e.closed ? k : k + 1;
        samples.resize(count);
        for (std::size_t i = 0; i < count; ++i)
            samples[i] = extrusion_curve_point(e, static_cast<double>(i) / static_cast<double>(k));
        valid = true;
    }
};

// One entry per thread, so no locking is needed, but alternating between two pipes on one thread
// resamples at each switch.
thread_local PipeCache pipe_cache;
thread_local ExtrusionCache extrusion_cache;

}  // namespace

namespace {

// The parameters of q on the pipe whose samples `cache` holds; `f` is scratch
// room for the signed distances from the sampled cross-section planes.
Vec2 project_on_pipe(const Pipe& pipe, const PipeCache& cache, const Vec3& q, std::vector<double>& f) {
    const std::size_t last = cache.t.size() - 1;

    // F(t): signed distance of q from the cross-section plane at t.
    auto F = [&](double t) { return dot(sub(q, bspline_point(pipe.spine, t)), pipe_frame(pipe, t).z); };

    const double d0 = dist2(q, cache.point[0]);
    const double d_end = dist2(q, cache.point[last]);
    // Start from the nearer spine end. It remains the answer if no perpendicular foot is found, or
    // if the one found is no closer than this end.
    double t = d_end < d0 ? 1.0 : 0.0;
    const double fallback = d_end < d0 ? d_end : d0;

    f.resize(last + 1);
    for (std::size_t k = 0; k <= last; ++k)
        f[k] = dot(sub(q, cache.point[k]), cache.e3[k]);

    bool found = false;
    std::size_t best_k = 0;
    double best = 0;
    for (std::size_t k = 0; k < last; ++k) {
        // A sign change, or a zero at a sample, brackets a foot. Written negated so that a NaN
        // product is skipped too.
        if (!(f[k] * f[k + 1] <= 0))
            continue;
        // Linear estimate of the crossing: offsets 3 and -1 give c = 0.75. Equal offsets would
        // divide by zero, so the middle is taken.
        const double c = f[k] == f[k + 1] ? 0.5 : f[k] / (f[k] - f[k + 1]);
        const Vec3 chord = add(cache.point[k], scale(sub(cache.point[k + 1], cache.point[k]), c));
        const double dd = dist2(q, chord);
        if (!found || dd < best) {
            found = true;
            best = dd;
            best_k = k;
        }
    }

    if (found) {
        // Regula falsi, Illinois variant: halve the stale end's value when the
        // same end moves twice in a row.
        double t_lo = cache.t[best_k], t_hi = cache.t[best_k + 1];
        double f_lo = f[best_k], f_hi = f[best_k + 1];
        double j = t_lo;
        int last_moved = 0;  // -1 lo, +1 hi
        for (int step = 0; step < 30; ++step) {
            const double width = std::fabs(t_hi - t_lo);
            // Where the line through both ends crosses zero, or the midpoint when the two values
            // are too close to divide by their difference.
            j = std::fabs(f_hi - f_lo) > 1e-300 ? t_hi - f_hi * (t_hi - t_lo) / (f_hi - f_lo) : (t_hi + t_lo) / 2;
            const double fj = F(j);
            if (std::fabs(fj) < 1e-12 || width < 1e-12)
                break;
            // Replaces the end whose sign fj shares, so the root stays bracketed.
            if ((fj > 0) != (f_hi > 0)) {
                t_lo = j;
                f_lo = fj;
                if (last_moved == -1)
                    f_hi /= 2;
                last_moved = -1;
            } else {
                t_hi = j;
                f_hi = fj;
                if (last_moved == 1)
                    f_lo /= 2;
                last_moved = 1;
            }
        }
        if (dist2(q, bspline_point(pipe.spine, j)) < fallback)
            t = j;
    }

    const Vec3 p = bspline_point(pipe.spine, t);
    const Frame fr = pipe_frame(pipe, t);
    const Vec3 d = sub(q, p);
    const double a = std::atan2(dot(d, fr.y), dot(d, fr.x));
    // Shifts the angle by whole turns into [phi[0], phi[0] + 2pi): with phi[0] = 1, an angle of -1
    // becomes about 5.28.
    return {pipe.phi[0] + rem_euclid(a - pipe.phi[0], kTwoPi), t};
}

// The returned reference is to this thread's cache, so a later call with a different pipe
// overwrites what it refers to.
const PipeCache& sampled_pipe(const Pipe& pipe) {
    if (pipe.spine.size() < 4)
        fault("pipe spine with fewer than 4 control points");
    PipeCache& cache = pipe_cache;
    if (!cache.matches(pipe))
        cache.fill(pipe);
    return cache;
}

// Kept between calls to reuse its allocation; each projection overwrites the contents.
thread_local std::vector<double> plane_offsets;

}  // namespace

Vec2 pipe_uv(const Pipe& pipe, const Vec3& q) { return project_on_pipe(pipe, sampled_pipe(pipe), q, plane_offsets); }

// Results are in the order of the points. The spine is checked and sampled even when there are
// none.
std::vector<Vec2> pipe_uvs(const Pipe& pipe, std::span<const Vec3> points) {
    // One look at the cache for the whole batch: comparing a long spine with
    // the cached one costs about as much as a projection.
    const PipeCache& cache = sampled_pipe(pipe);
    std::vector<Vec2> out;
    out.reserve(points.size());
    for (const Vec3& q : points)
        out.push_back(project_on_pipe(pipe, cache, q, plane_offsets));
    return out;
}

std::optional<Vec2> pipe_uv(const Surface& surface, const Vec3& q) {
    const auto* p = std::get_if<Pipe>(&surface);
    if (!p)
        return std::nullopt;
    return pipe_uv(*p, q);
}

Vec2 extrusion_uv(const Extrusion& e, const Vec3& q) {
    if (e.curve.empty())
        fault("extrusion without a profile");
    if (!e.closed && e.curve.size() < 4)
        fault("open extrusion profile with fewer than 4 control points");
    // v is the signed offset along dir from the first control point, not clamped to h. Removing it
    // leaves qp in the plane through that point, which holds only for a dir of unit length.
    const double v = dot(sub(q, e.curve.front()), e.dir);
    const Vec3 qp = sub(q, scale(e.dir, v));

    ExtrusionCache& cache = extrusion_cache;
    if (!cache.matches(e))
        cache.fill(e);
    // Must equal the divisor used when the cache was filled, or nearest / K is not the parameter
    // of that sample.
    const double K = static_cast<double>(8 * e.curve.size());

    std::size_t nearest = 0;
    double best = dist2(cache.samples[0], qp);
    for (std::size_t i = 1; i < cache.samples.size(); ++i) {
        const double dd = dist2(cache.samples[i], qp);
        if (dd < best) {
            best = dd;
            nearest = i;
        }
    }
    const double t0 = static_cast<double>(nearest) / K;
    // One sample step either side. On a closed curve this may leave [0, 1], as for sample 0, and
    // the result is wrapped at the end; an open curve is cut off at its ends instead.
    double lo = t0 - 1 / K, hi = t0 + 1 / K;
    if (!e.closed) {
        hi = t0 + 1 / K < 1 ? t0 + 1 / K : 1.0;
        lo = t0 - 1 / K > 0 ? t0 - 1 / K : 0.0;
    }

    // Golden-section search of the squared distance to the profile.
    constexpr double ratio = 0.6180339887498949;
    auto g = [&](double t) { return dist2(extrusion_curve_point(e, t), qp); };
    double x1 = hi - ratio * (hi - lo), x2 = lo + ratio * (hi - lo);
    double g1 = g(x1), g2 = g(x2);
    for (int step = 0; step < 60; ++step) {
        // Drops the outer part beyond the worse inner point. The golden ratio puts the surviving
        // inner point where the next step needs it, so one new evaluation per step is enough.
        // Sixty steps shrink the interval to about 3e-13 of its width.
        if (g2 > g1) {
            hi = x2;
            x2 = x1;
            g2 = g1;
            x1 = hi - ratio * (hi - lo);
            g1 = g(x1);
        } else {
            lo = x1;
            x1 = x2;
            g1 = g2;
            x2 = lo + ratio * (hi - lo);
            g2 = g(x2);
        }
    }
    const double t = (lo + hi) / 2;
    // A closed profile reports an angle, an open one t itself: t = -0.01 on a closed curve wraps
    // to 0.99 and gives about 6.22.
    return {e.closed ? kTwoPi * rem_euclid(t, 1.0) : t, v};
}

std::optional<Vec2> extrusion_uv(const Surface& surface, const Vec3& q) {
    const auto* e = std::get_if<Extrusion>(&surface);
    if (!e)
        return std::nullopt;
    return extrusion_uv(*e, q);
}

}  // namespace qel::step
