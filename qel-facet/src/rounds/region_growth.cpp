// Growing a round over the provider's neighbour lists: a neighbour joins when
// it fits the working estimate (facet_fits), and the growth goes on from it.
//
// Each thread keeps one stamp per facet id and a generation number, so a
// growth marks what it has tried without clearing anything: a stamp of an
// older generation counts as unmarked. Jobs of the worker runner reuse the
// array of their thread.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>

#include "qel/core/angles.hpp"
#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/numerics.hpp"
#include "qel/facet/rounds/detect.hpp"

namespace qel::facet {

using step::Vec3;

namespace {

constexpr double kWallSpanDegrees = 89.999999;  // a wall facet spans less than this about the axis (degrees)
// Relative margins within which a square-root shortcut leaves the answer to
// hypot: far above the few units in the last place the two differ by.
constexpr double kRadiusHair = 1e-12;
constexpr double kCosineHair = 1e-9;

thread_local FacetStamps region_stamps;

// The exact quarter-span test.
bool below_quarter_turn(const ProviderFace& facet, const ConeEstimate& e) {
    return facet_span(facet, e).span < kWallSpanDegrees;
}

// Fast quarter-span test: the facet's vertices seen from the axis, relative to
// the direction of its centroid q; the two vertices turned furthest either way
// bound the covered angle. Falls back to the exact test near a quarter turn or
// when a vertex lies at or behind the axis's perpendicular through q.
bool quarter_span_fast(const ProviderFace& facet, const ConeEstimate& e, double qx, double qy, double q) {
    const double hx = qx / q, hy = qy / q;
    bool any = false;
    double lo = 0, hi = 0;
    double lox = 0, loy = 0, hix = 0, hiy = 0;
    for (const Vec3& p : facet.vertices) {
        const double ox = step::dot(p, e.u) - e.cx, oy = step::dot(p, e.v) - e.cy;
        const double d = hx * ox + hy * oy;
        if (d <= 1e-12 * q)
            return below_quarter_turn(facet, e);
        const double t = (hx * oy - hy * ox) / d;
        if (!any || t < lo) {
            lo = t;
            lox = ox;
            loy = oy;
        }
        if (!any || t > hi) {
            hi = t;
            hix = ox;
            hiy = oy;
        }
        any = true;
    }
    if (!any)
        return below_quarter_turn(facet, e);
    // The cosine from square roots decides it unless it lies within a hair of
    // a bound; there the one from hypot does.
    const double lo2 = lox * lox + loy * loy, hi2 = hix * hix + hiy * hiy;
    double c = std::numeric_limits<double>::quiet_NaN();
    if (std::isnormal(lo2) && std::isnormal(hi2))
        c = (lox * hix + loy * hiy) / (std::sqrt(lo2) * std::sqrt(hi2));
    if (!(std::fabs(std::fabs(c) - 0.001) > kCosineHair))
        c = (lox * hix + loy * hiy) / (std::hypot(lox, loy) * std::hypot(hix, hiy));
    if (c > 0.001)
        return true;
    if (c < -0.001)
        return false;
    return below_quarter_turn(facet, e);
}

// Whether |hypot(x, y) - target| <= tol, answered as std::hypot would. The
// square root of the sum of squares lies within a few units in the last place
// of hypot (and is several times cheaper), so it decides every case but those
// within a hair of the bound, which hypot decides.
bool radius_within(double x, double y, double target, double tol) {
    const double rho = std::sqrt(x * x + y * y);
    const double d = std::fabs(rho - target);
    const double hair = kRadiusHair * (rho + std::fabs(target) + tol);
    if (d <= tol - hair)
        return true;
    if (d > tol + hair)
        return false;
    return std::fabs(std::hypot(x, y) - target) <= tol;
}

}  // namespace

FacetSpan facet_span(const ProviderFace& facet, const ConeEstimate& e) {
    if (facet.vertices.empty())
        fault("facet_span: facet without vertices");
    std::vector<double> angles;
    angles.reserve(facet.vertices.size());
    for (const Vec3& p : facet.vertices) {
        const double a = std::atan2(step::dot(p, e.v) - e.cy, step::dot(p, e.u) - e.cx) * kDegreesPerRadian;
        angles.push_back(rem_euclid(a, 360));
    }
    std::sort(angles.begin(), angles.end(), TotalLess{});
    double gap = -1;
    double start = 0;
    for (std::size_t i = 0; i + 1 < angles.size(); ++i)
        if (angles[i + 1] - angles[i] > gap) {
            gap = angles[i + 1] - angles[i];
            start = angles[i + 1];
        }
    if (angles.front() + 360 - angles.back() > gap) {
        gap = angles.front() + 360 - angles.back();
        start = angles.front();
    }
    return {start, 360 - gap};
}

bool facet_fits(const ProviderFace& facet, const ConeEstimate& e, double vtol, double ntol) {
    if (!thin_facet(facet))
        return false;
    const Vec3& n = facet.normal;
    if (!(std::fabs(step::dot(n, e.axis) + e.sense * e.taper / std::sqrt(1 + e.taper * e.taper)) <= ntol))
        return false;
    const double qx = step::dot(facet.centroid, e.u) - e.cx, qy = step::dot(facet.centroid, e.v) - e.cy;
    const double q = std::hypot(qx, qy);
    const double radial = q < 1e-12 ? 0.0 : (step::dot(n, e.u) * qx + step::dot(n, e.v) * qy) / q;
    if (!(radial * e.sense >= 0.5))
        return false;
    for (const Vec3& p : facet.vertices)
        if (!radius_within(step::dot(p, e.u) - e.cx, step::dot(p, e.v) - e.cy,
                           e.r + e.taper * (step::dot(p, e.axis) - e.h0), vtol))
            return false;
    const bool fits = quarter_span_fast(facet, e, qx, qy, q);
    // QF_SPAN_CHECK: every fast answer is compared with the exact test.
    static const bool span_check = switch_on_once("QF_SPAN_CHECK");
    if (span_check && fits != below_quarter_turn(facet, e))
        fault("quarter_span: the fast and the exact test disagree on facet " + std::to_string(facet.face));
    return fits;
}

std::vector<Id> grow_region(const Provider& provider, std::span<const Id> seeds, const ConeEstimate& estimate,
                            double vtol, double ntol, const FacetFilter& filter) {
    FacetStamps& rs = region_stamps;
    const std::uint32_t gen = rs.next(provider.faces.size());
    // Breadth first: every facet taken is appended, and the region is the
    // list in the order taken, so the list itself serves as the queue.
    std::vector<Id> region;
    for (const Id s : seeds) {
        qel::at(rs.stamps, s) = gen;
        region.push_back(s);
    }
    for (std::size_t head = 0; head < region.size(); ++head) {
        const Id f = region[head];
        if (f >= provider.neighbours.size())
            continue;
        for (const Id g : provider.neighbours[f]) {
            if (g < rs.stamps.size() && rs.stamps[g] == gen)
                continue;
            if (!filter.admits(g))
                continue;
            const ProviderFace& face = provider_face(provider, g);
            rs.stamps[g] = gen;
            if (facet_fits(face, estimate, vtol, ntol))
                region.push_back(g);
        }
    }
    return region;
}

}  // namespace qel::facet
