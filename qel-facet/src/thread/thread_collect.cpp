// Thread collection. Recognition models a helical thread as several Helicoid
// faces on one helix, each carrying one straight piece of the cross-section (a
// flank, a crest or a root). Starting from one of them, the faces on the same
// helix are gathered; whether the thread is internal follows from the way their
// triangles face the axis; every face's segment is folded into one pitch, the
// segments are ordered by their middles, repeats dropped, and neighbouring
// segments meet at the crossing of their lines, which closes the cross-section
// into a polygon. Where the crest or root is a coaxial cylinder face that
// borders the helicoid faces rather than a helicoid of its own, the flanks'
// crossing lies beyond the part: the polygon is cut back to the cylinder's
// radius, which gives it the flat that the cylinder carries. Cylinders at the
// crest or root radius along the thread's length complete the face list.
#include "qel/facet/thread/thread_collect.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>
#include <tuple>

#include "qel/core/fault.hpp"
#include "qel/core/numerics.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/rewrite/provider.hpp"

namespace qel::facet {

using step::Vec2;
using step::Vec3;

namespace {

constexpr double kSameOrigin = 1e-9;     // origins of one thread's faces
constexpr double kSameAxis = 1e-9;       // unit axes of one thread's faces
constexpr double kSamePitch = 1e-12;     // pitches of one thread's faces
constexpr double kSameMiddle = 1e-9;     // segments whose x0 + x1 differ by less are one
constexpr double kParallel = 1e-12;      // relative cross product of parallel segments
constexpr double kCylinderAxis = 0.001;  // cross product of a band cylinder's axis with the thread's
constexpr double kMarginShare = 0.05;    // radius margin as a share of the profile depth

using Segment = std::array<double, 4>;  // x0, r0, x1, r1

const step::Helicoid* helicoid_of(const Polyhedron& p, Id f) {
    if (f >= p.faces.size() || !p.faces[f]) return nullptr;
    return std::get_if<step::Helicoid>(&p.faces[f]->surface);
}

double axial(const Vec3& origin, const Vec3& axis, const Vec3& q) { return step::dot(axis, step::sub(q, origin)); }

double distance_from_axis(const Vec3& origin, const Vec3& axis, const Vec3& q) {
    const Vec3 d = step::sub(q, origin);
    return step::norm(step::sub(d, step::scale(axis, step::dot(axis, d))));
}

// Where the lines through two segments cross; the midpoint between the end of
// `a` and the start of `b` when they are parallel.
Vec2 corner(const Segment& a, const Segment& b) {
    const double dax = a[2] - a[0], dar = a[3] - a[1];
    const double dbx = b[2] - b[0], dbr = b[3] - b[1];
    const double c = dax * dbr - dar * dbx;
    const double lengths = std::max(std::hypot(dax, dar) * std::hypot(dbx, dbr), 1e-300);
    if (std::abs(c) < kParallel * lengths) return {(a[2] + b[0]) / 2, (a[3] + b[1]) / 2};
    const double t = ((b[0] - a[0]) * dbr - (b[1] - a[1]) * dbx) / c;
    return {a[0] + t * dax, a[1] + t * dar};
}

// The closed polygon of the sorted segments: count + 1 corners.
std::vector<Vec2> polygon_of(const std::vector<Segment>& segs, double ap) {
    const Segment& last = segs.back();
    const Segment first_on = {segs[0][0] + ap, segs[0][1], segs[0][2] + ap, segs[0][3]};
    const Vec2 wrap = corner(last, first_on);
    std::vector<Vec2> poly;
    poly.push_back({wrap[0] - ap, wrap[1]});
    for (std::size_t i = 0; i + 1 < segs.size(); ++i) poly.push_back(corner(segs[i], segs[i + 1]));
    poly.push_back(wrap);
    return poly;
}

// Sum of r . N over the faces' mesh triangles: negative when they face the axis.
double facing(const Polyhedron& p, const std::vector<Id>& faces, const Vec3& origin, const Vec3& axis) {
    double sum = 0;
    for (const Id f : faces)
        for (const Id t : qel::at(p.tris, f)) {
            const Triangle& tri = qel::at(p.triangles, t);
            const Vec3& a = qel::at(p.vertices, tri[0]);
            const Vec3& b = qel::at(p.vertices, tri[1]);
            const Vec3& c = qel::at(p.vertices, tri[2]);
            const Vec3 g = step::scale(step::add(step::add(a, b), c), 1.0 / 3);
            const Vec3 d = step::sub(g, origin);
            const Vec3 r = step::sub(d, step::scale(axis, step::dot(axis, d)));
            sum += step::dot(r, step::area_vector(a, b, c));
        }
    return sum;
}

// The cylinder of live face f when it is coaxial with the thread (parallel
// either way, its origin within `margin` of the axis) and every node of the
// face lies within one pitch of the thread's axial extent `z`.
const step::Cylinder* cylinder_along(const Polyhedron& p, Id f, const ThreadProfile& t, double margin,
                                     std::pair<double, double> z) {
    if (!p.faces[f]) return nullptr;
    const auto* c = std::get_if<step::Cylinder>(&p.faces[f]->surface);
    if (!c) return nullptr;
    if (!(step::norm(step::cross(step::normalized(c->axis), t.axis)) < kCylinderAxis)) return nullptr;
    if (!(distance_from_axis(t.origin, t.axis, c->origin) < margin)) return nullptr;
    const double ap = std::abs(t.pitch);
    const auto nodes = face_nodes(p, f);
    const bool inside = std::all_of(nodes.begin(), nodes.end(), [&](Id v) {
        const double h = axial(t.origin, t.axis, qel::at(p.vertices, v));
        return h >= z.first - ap && h <= z.second + ap;
    });
    return inside ? c : nullptr;
}

// The live cylinder faces at the crest or root radius along the thread.
std::vector<Id> band_cylinders(const Polyhedron& p, const ThreadProfile& t, double margin, double rmin, double rmax,
                               std::pair<double, double> z) {
    std::vector<Id> out;
    for (Id f = 0; f < p.faces.size(); ++f) {
        const step::Cylinder* c = cylinder_along(p, f, t, margin, z);
        if (c && (std::abs(c->r - rmin) < margin || std::abs(c->r - rmax) < margin)) out.push_back(f);
    }
    return out;
}

// The polygon with every corner beyond radius r (above it when `keep_below`,
// else below it) replaced by the points where its two edges cross r. r lies
// strictly between the smallest and largest corner radius, so some corner stays.
std::vector<Vec2> cut_at_radius(const std::vector<Vec2>& poly, double r, bool keep_below, double ap) {
    std::vector<Vec2> out;
    for (std::size_t i = 0; i + 1 < poly.size(); ++i) {
        const Vec2& a = poly[i];
        const Vec2& b = poly[i + 1];
        if (keep_below ? !(a[1] > r) : !(a[1] < r)) out.push_back(a);
        if ((a[1] - r) * (b[1] - r) < 0) out.push_back({a[0] + (r - a[1]) / (b[1] - a[1]) * (b[0] - a[0]), r});
    }
    out.push_back({out[0][0] + ap, out[0][1]});
    return out;
}

// Cuts the polygon back to the crest and root cylinders that border the
// thread's helicoid faces (share an edge with one) and lie strictly inside its
// radial span: those on the outer half of the span cut the outer corners, those
// on the inner half the inner ones. Of several on one side, the one that cuts
// least is taken.
void cut_to_bordering_cylinders(const Polyhedron& p, ThreadProfile& t, double margin, double rmin, double rmax,
                                std::pair<double, double> z) {
    std::set<std::uint32_t> edges;
    for (const Id f : t.faces)
        for (const auto& loop : qel::at(p.faces, f)->loops)
            for (const auto& use : loop) edges.insert(use.edge);
    const double mid = (rmin + rmax) / 2;
    double outer = std::numeric_limits<double>::quiet_NaN(), inner = outer;
    for (Id f = 0; f < p.faces.size(); ++f) {
        const step::Cylinder* c = cylinder_along(p, f, t, margin, z);
        if (!c || !(c->r > rmin && c->r < rmax)) continue;
        const bool borders = std::any_of(p.faces[f]->loops.begin(), p.faces[f]->loops.end(), [&](const auto& loop) {
            return std::any_of(loop.begin(), loop.end(), [&](const auto& use) { return edges.contains(use.edge); });
        });
        if (!borders) continue;
        if (c->r > mid) outer = std::fmax(outer, c->r);
        else inner = std::fmin(inner, c->r);
    }
    const double ap = std::abs(t.pitch);
    if (!std::isnan(outer)) t.polygon = cut_at_radius(t.polygon, outer, true, ap);
    if (!std::isnan(inner)) t.polygon = cut_at_radius(t.polygon, inner, false, ap);
}

// Smallest and largest polygon radius, NaN passed over.
std::pair<double, double> radius_span(const std::vector<Vec2>& poly) {
    double rmin = std::numeric_limits<double>::quiet_NaN(), rmax = rmin;
    for (const Vec2& q : poly) {
        rmin = std::fmin(rmin, q[1]);
        rmax = std::fmax(rmax, q[1]);
    }
    return {rmin, rmax};
}

}  // namespace

std::optional<ThreadProfile> collect_thread(const Polyhedron& p, Id face) {
    const step::Helicoid* h = helicoid_of(p, face);
    if (!h) return std::nullopt;
    ThreadProfile t;
    t.origin = h->origin;
    t.axis = step::normalized(h->axis);
    t.pitch = h->pitch;
    const double ap = std::abs(t.pitch);

    for (Id f = 0; f < p.faces.size(); ++f) {
        const step::Helicoid* g = helicoid_of(p, f);
        if (!g) continue;
        if (step::norm(step::sub(g->origin, t.origin)) < kSameOrigin &&
            step::norm(step::sub(step::normalized(g->axis), t.axis)) < kSameAxis &&
            std::abs(g->pitch - t.pitch) < kSamePitch)
            t.faces.push_back(f);
    }
    t.internal = facing(p, t.faces, t.origin, t.axis) < 0;

    std::vector<Segment> segs;
    // A face's profile is one segment, or several where one face follows a
    // smooth thread over consecutive segments: each pair of points is one.
    for (const Id f : t.faces) {
        const auto& prof = helicoid_of(p, f)->profile;
        for (std::size_t i = 0; i + 1 < prof.size(); ++i) {
            const Vec2& a = prof[i];
            const Vec2& b = prof[i + 1];
            const double k = std::floor((a[0] + b[0]) / 2 / ap);
            segs.push_back({a[0] - k * ap, a[1], b[0] - k * ap, b[1]});
        }
    }
    if (segs.size() < 2) return std::nullopt;
    std::stable_sort(segs.begin(), segs.end(),
                     [](const Segment& a, const Segment& b) { return total_less(a[0] + a[2], b[0] + b[2]); });
    std::vector<Segment> kept{segs[0]};
    for (std::size_t i = 1; i < segs.size(); ++i)
        if (!(std::abs((segs[i][0] + segs[i][2]) - (kept.back()[0] + kept.back()[2])) < kSameMiddle))
            kept.push_back(segs[i]);
    if (kept.size() < 2) return std::nullopt;
    t.polygon = polygon_of(kept, ap);

    const auto extent = axial_extent(p, t);
    auto [rmin, rmax] = radius_span(t.polygon);
    cut_to_bordering_cylinders(p, t, kMarginShare * (rmax - rmin), rmin, rmax, extent);
    std::tie(rmin, rmax) = radius_span(t.polygon);
    const double margin = kMarginShare * (rmax - rmin);
    const auto cylinders = band_cylinders(p, t, margin, rmin, rmax, extent);
    t.faces.insert(t.faces.end(), cylinders.begin(), cylinders.end());
    return t;
}

std::pair<double, double> axial_extent(const Polyhedron& p, const ThreadProfile& thread) {
    double lo = std::numeric_limits<double>::max(), hi = -lo;
    for (const Id f : thread.faces)
        for (const Id v : face_nodes(p, f)) {
            const double z = axial(thread.origin, thread.axis, qel::at(p.vertices, v));
            lo = std::fmin(lo, z);
            hi = std::fmax(hi, z);
        }
    return {lo, hi};
}

std::vector<Id> ids_not_in(const Polyhedron& p, const Provider& provider, const std::set<Id>& faces,
                           const std::set<Id>& nodes) {
    std::vector<Id> out;
    for (Id f = 0; f < p.faces.size(); ++f) {
        if (!p.faces[f] || faces.contains(f)) continue;
        if (f >= provider.faces.size() || !provider.faces[f] || !thin_facet(*provider.faces[f])) continue;
        for (const Id v : face_nodes(p, f))
            if (!nodes.contains(v)) out.push_back(v);
    }
    return out;
}

std::vector<Id> nodes_in_band(const Points& vertices, const Helix& helix, std::pair<double, double> z,
                              std::pair<double, double> r, double h, std::span<const Id> ids) {
    const double ap = std::abs(helix.pitch);
    std::vector<Id> out;
    for (const Id v : ids) {
        const Vec3& q = qel::at(vertices, v);
        const double zq = axial(helix.origin, helix.axis, q);
        const double rq = distance_from_axis(helix.origin, helix.axis, q);
        if (z.first - ap <= zq && zq <= z.second + ap && r.first - h <= rq && rq <= r.second + h) out.push_back(v);
    }
    return out;
}

}  // namespace qel::facet
