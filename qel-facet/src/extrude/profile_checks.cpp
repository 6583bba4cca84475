// Profile checks, in the order they run: point count, level foot, length,
// corners, one circle, then the radii count. Only distances within the plane
// across the direction are used, so the basis chosen for that plane changes
// no result. Trace lines print lengths times 10, in millimetres.
#include "qel/facet/extrude/profile_checks.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "qel/core/angles.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/geometry/circle_fit.hpp"
#include "qel/facet/geometry/uv_crossings.hpp"

namespace qel::facet {

using namespace qel::step;

namespace {

constexpr std::size_t kMinProfilePoints = 4;
constexpr double kMinProfileLength = 60;              // a profile shorter than this many tol is refused
constexpr double kRadiusCap = 1e5;             // arcs at least this many tol in radius are no arcs
constexpr double kSameRadius = 1.05;           // radii within 5 percent above a counted one count once

double length2(const Vec2& a) { return std::hypot(a[0], a[1]); }
Vec2 sub2(const Vec2& a, const Vec2& b) { return {a[0] - b[0], a[1] - b[1]}; }

bool on_circle(std::span<const Vec2> pts, const Circle2& c, double tol) {
    for (const Vec2& p : pts)
        if (!(std::fabs(length2(sub2(p, c.center)) - c.r) <= tol)) return false;
    return true;
}

}  // namespace

std::string extrusion_along(const Vec3& d, std::size_t face_count) {
    std::string s = "extrusion along [";
    for (std::size_t i = 0; i < 3; ++i) {
        if (i > 0) s += ", ";
        append_fixed(s, d[i], 3);
    }
    s += "]: " + std::to_string(face_count) + " facets, ";
    return s;
}

std::uint64_t count_profile_radii(std::span<const Vec2> p, bool closed, double tol) {
    const std::size_t n = p.size();
    if (n == 0) return 0;
    const std::size_t last = closed ? n : n - 1;
    std::vector<Vec2> span;
    std::vector<double> radii;
    std::size_t s = 0;
    while (s + 1 < last) {
        std::size_t t = s + 2;
        bool circle = false;
        double radius = 0;
        std::size_t end = 0;
        for (;;) {
            span.clear();
            for (std::size_t i = s; i <= t; ++i) span.push_back(p[i % n]);
            const Vec2 chord = sub2(span.back(), span.front());
            const double chord_len = length2(chord);
            bool passed = false;
            if (chord_len > 0) {
                passed = true;
                for (const Vec2& q : span) {
                    const Vec2 off = sub2(q, span.front());
                    if (!(std::fabs(off[0] * chord[1] - off[1] * chord[0]) / chord_len <= tol)) {
                        passed = false;
                        break;
                    }
                }
                if (passed) circle = false;
            }
            if (!passed) {
                const std::optional<Circle2> c = fit_circle_kasa(span);
                if (c && on_circle(span, *c, tol)) {
                    passed = true;
                    circle = true;
                    radius = c->r;
                }
            }
            if (!passed) {
                end = t - 1;
                break;
            }
            if (t >= last || t == s + n - 1) {
                end = t;
                break;
            }
            ++t;
        }
        if (circle && radius < kRadiusCap * tol) radii.push_back(radius);
        s = end;
    }
    std::sort(radii.begin(), radii.end());
    std::uint64_t k = 0;
    double ref = -std::numeric_limits<double>::infinity();
    for (const double r : radii)
        if (r > kSameRadius * ref) {
            ++k;
            ref = r;
        }
    return k;
}

namespace {

constexpr double kMaxFootSlope = 0.017455064928217585;  // tan 1 degree

// The foot is level when it lies in one plane across the extrusion up to
// noise. The heights are fitted by a plane over the profile's projection; the
// plane may lean by up to 1 degree (a direction estimated from noisy walls is
// off by that much), 90 % of the heights must lie within tol / 2 of it and none
// farther than tol. Noise on the rim vertices of a scanned cap spreads the
// heights over more than tol long before it moves 90 % of them by half of it,
// so noise well below tol cannot refuse an extrusion; a foot that climbs
// round the profile or a point off the foot still does.
bool level_foot(std::span<const double> h, std::span<const Vec3> q, const Vec3& d, double tol) {
    const std::size_t n = h.size();
    // Least squares h = mean + g . (q - centre) in an orthonormal basis
    // (e1, e2) of the plane across d, by the 2 x 2 normal equations.
    const Vec3 other = std::fabs(d[0]) < 0.6 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    const Vec3 e1 = normalized(cross(d, other));
    const Vec3 e2 = cross(d, e1);
    Vec3 centre{0, 0, 0};
    double mean = 0;
    for (std::size_t i = 0; i < n; ++i) {
        centre = add(centre, q[i]);
        mean += h[i];
    }
    centre = scale(centre, 1.0 / static_cast<double>(n));
    mean /= static_cast<double>(n);
    std::vector<std::array<double, 2>> xy(n);
    double sxx = 0, sxy = 0, syy = 0, sxh = 0, syh = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Vec3 r = sub(q[i], centre);
        const double x = dot(r, e1), y = dot(r, e2), dh = h[i] - mean;
        xy[i] = {x, y};
        sxx += x * x;
        sxy += x * y;
        syy += y * y;
        sxh += x * dh;
        syh += y * dh;
    }
    // A straight profile (singular equations) leans along its own line only.
    const double det = sxx * syy - sxy * sxy;
    double gx = 0, gy = 0;
    if (det > 1e-9 * sxx * syy) {
        gx = (syy * sxh - sxy * syh) / det;
        gy = (sxx * syh - sxy * sxh) / det;
    } else if (sxx + syy > 0) {
        gx = sxh / (sxx + syy);
        gy = syh / (sxx + syy);
    }
    if (!(std::hypot(gx, gy) <= kMaxFootSlope)) return false;
    std::vector<double> off(n);
    for (std::size_t i = 0; i < n; ++i) off[i] = std::fabs(h[i] - mean - gx * xy[i][0] - gy * xy[i][1]);
    const auto high = off.begin() + static_cast<std::ptrdiff_t>(9 * (n - 1) / 10);
    std::nth_element(off.begin(), high, off.end());
    const double largest = *std::max_element(off.begin(), off.end());
    return 2 * *high <= tol && largest <= tol;
}

}  // namespace

std::optional<std::uint64_t> screen_extrusion_profile(std::span<const Vec3> profile, bool closed, const Vec3& d,
                                                      double tol, std::size_t face_count, bool trace) {
    const std::size_t n = profile.size();
    if (n < kMinProfilePoints) return std::nullopt;

    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    std::vector<Vec3> q(n);
    std::vector<double> heights(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double h = dot(d, profile[i]);
        lo = std::min(lo, h);
        hi = std::max(hi, h);
        heights[i] = h;
        q[i] = sub(profile[i], scale(d, h));
    }
    if (!level_foot(heights, q, d, tol)) {
        if (trace) {
            std::string line = extrusion_along(d, face_count) + "foot climbs ";
            append_fixed(line, (hi - lo) * 10, 3);
            trace_out(line + " mm");
        }
        return std::nullopt;
    }

    const std::size_t last = closed ? n : n - 1;
    double length = 0;
    for (std::size_t i = 0; i < last; ++i) length += norm(sub(q[(i + 1) % n], q[i]));
    if (length < kMinProfileLength * tol) {
        if (trace) {
            std::string line = extrusion_along(d, face_count) + "profile ";
            append_fixed(line, length * 10, 2);
            trace_out(line + " mm short");
        }
        return std::nullopt;
    }

    const std::size_t first = closed ? 0 : 1;
    const std::size_t stop = closed ? n : n - 1;
    for (std::size_t i = first; i < stop; ++i) {
        const Vec3 a = sub(q[i], q[(i + n - 1) % n]);
        const Vec3 b = sub(q[(i + 1) % n], q[i]);
        const double aa = dot(a, a), bb = dot(b, b);
        if (aa > 0 && bb > 0 && dot(a, b) < std::sqrt(aa) * std::sqrt(bb) * kCosThirtyDegrees) {
            if (trace) trace_out(extrusion_along(d, face_count) + "a corner in its profile");
            return std::nullopt;
        }
    }

    const PlaneFrame frame = plane_frame(d);
    std::vector<Vec2> p(n);
    for (std::size_t i = 0; i < n; ++i) p[i] = {dot(q[i], frame.e1), dot(q[i], frame.e2)};
    const std::optional<Circle2> circle = fit_circle_kasa(p);
    if (circle && on_circle(p, *circle, tol)) {
        if (trace) {
            std::string line = extrusion_along(d, face_count) + "a circle r ";
            append_fixed(line, circle->r * 10, 3);
            trace_out(line + " mm");
        }
        return std::nullopt;
    }

    const std::uint64_t k = count_profile_radii(p, closed, tol);
    if (trace) trace_out(extrusion_along(d, face_count) + std::to_string(k) + " radii");
    return k;
}

}  // namespace qel::facet
