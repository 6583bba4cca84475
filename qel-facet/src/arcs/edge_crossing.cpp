// The crossing test of a fitted edge against the other edges of a face. Edges
// are drawn as polylines of 16 segments; a pair of edges that comes closer than
// tol anywhere but at a shared end vertex crosses. Near a shared vertex, points
// that keep apart as edges leaving it at an angle do are part of the meeting. Two circles on parallel axes
// are decided in closed form where they are coaxial or touch in one plane, and
// the 256 segment distances are computed only for edges whose segments reach
// into the fitted edge's box.
#include "qel/facet/arcs/edge_crossing.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>
#include <vector>

#include "qel/core/angles.hpp"
#include "qel/core/fault.hpp"
#include "qel/facet/geometry/edge_sampling.hpp"

namespace qel::facet {

using namespace qel::step;

namespace {

constexpr std::uint64_t kSegments = 16;
constexpr double kParallelCircleAxes = 1e-6;  // 1 - |n_e . n_v| of circles on parallel axes
constexpr double kOneAxis = 0.1;    // of tol: axes this close are one axis
constexpr double kNoDirection2 = 1e-30;     // squared lengths below this are no direction
// Two edges that leave a shared vertex at least this far apart (the sine of
// about 14 degrees, where the fold test's straight-edge limit lies) are near
// each other there only because they meet there.
const double kApart = std::sqrt(1 - 0.97 * 0.97);

struct SegmentBox {
    Vec3 lo{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
            std::numeric_limits<double>::infinity()};
    Vec3 hi{-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
            -std::numeric_limits<double>::infinity()};
};

SegmentBox box_of(const EdgePolyline& line) {
    SegmentBox b;
    for (const Vec3& p : line)
        for (int k = 0; k < 3; ++k) {
            // fmin and fmax pass over NaN values.
            b.lo[k] = std::fmin(b.lo[k], p[k]);
            b.hi[k] = std::fmax(b.hi[k], p[k]);
        }
    return b;
}

// Whether segment p-q reaches into the box widened by tol on every side.
bool segment_meets_box(const Vec3& p, const Vec3& q, const SegmentBox& box, double tol) {
    for (int k = 0; k < 3; ++k) {
        if (std::fmax(p[k], q[k]) < box.lo[k] - tol) return false;
        if (std::fmin(p[k], q[k]) > box.hi[k] + tol) return false;
    }
    return true;
}

// The closest points of segments p0-p1 and q0-q1, on the first and on the second.
std::pair<Vec3, Vec3> closest_points(const Vec3& p0, const Vec3& p1, const Vec3& q0, const Vec3& q1) {
    const Vec3 d1 = sub(p1, p0);
    const Vec3 d2 = sub(q1, q0);
    const Vec3 w = sub(p0, q0);
    const double a = dot(d1, d1);
    const double c2 = dot(d2, d2);
    const double b = dot(d1, d2);
    const double c = dot(d1, w);
    const double g = dot(d2, w);
    const double den = a * c2 - b * b;
    double s = den > kNoDirection2 ? std::clamp((b * g - c * c2) / den, 0.0, 1.0) : 0.0;
    const double t = c2 > kNoDirection2 ? std::clamp((g + b * s) / c2, 0.0, 1.0) : 0.0;
    if (a > kNoDirection2) s = std::clamp((b * t - c) / a, 0.0, 1.0);
    return {add(p0, scale(d1, s)), add(q0, scale(d2, t))};
}

struct Round {
    Vec3 center{};
    Vec3 axis{};
    double r = 0;
};

std::optional<Round> round_of(const step::Curve& c) {
    if (const auto* circle = get_if<step::Circle>(&c)) return Round{circle->center, circle->axis, circle->r};
    if (const auto* arc = get_if<step::Arc>(&c)) return Round{arc->center, arc->axis, arc->r};
    return std::nullopt;
}

enum class CrossingVerdict { crosses, apart, open };

// The angle of vertex x about the arc of edge e, from e's start vertex in e's
// turning sense, in [0, 2 pi).
double angle_on_arc(const Polyhedron& p, const step::Edge& e, Id x) {
    const auto& arc = get<step::Arc>(e.curve);
    const Vec3 n = normalized(arc.axis);
    const Vec3 start = sub(p.vertices[e.a], arc.center);
    const Vec3 u = normalized(sub(start, scale(n, dot(start, n))));
    const Vec3 d = sub(qel::at(p.vertices, x), arc.center);
    double theta = std::fmod(std::atan2(dot(d, cross(n, u)), dot(d, u)), kTwoPi);
    if (theta < 0) theta += kTwoPi;
    return theta;
}

// Whether two arcs of one circle share more than a stretch of `eps` radians:
// the halves of a rim split between two faces meet only at their ends.
bool arcs_overlap(const Polyhedron& p, Id e, Id v, bool same_sense, double eps) {
    const step::Edge& ee = p.edges[e];
    const step::Edge& ve = p.edges[v];
    const double se = arc_sweep(p, e), sv = arc_sweep(p, v);
    // v's range in e's sense starts at its end vertex when it turns the other way.
    const double v0 = angle_on_arc(p, ee, same_sense ? ve.a : ve.b);
    double overlap = 0;
    for (const double shift : {0.0, -kTwoPi})
        overlap += std::max(0.0, std::min(se, v0 + shift + sv) - std::max(0.0, v0 + shift));
    return overlap > eps;
}

// Two circles or arcs on parallel axes: coaxial ones cross only when they
// coincide; coplanar ones that touch cross at the touching point when it lies
// on both and near none of their end vertices.
CrossingVerdict round_pair(const Polyhedron& p, Id e, Id v, double tol) {
    const step::Edge& ee = p.edges[e];
    const step::Edge& ve = p.edges[v];
    const auto re = round_of(ee.curve);
    const auto rv = round_of(ve.curve);
    if (!re || !rv) return CrossingVerdict::open;
    const Vec3 ne = normalized(re->axis);
    const Vec3 nv = normalized(rv->axis);
    if (!(1 - std::abs(dot(ne, nv)) <= kParallelCircleAxes)) return CrossingVerdict::open;
    const Vec3 d = sub(rv->center, re->center);
    const double q = dot(d, ne);
    const double x = norm(sub(d, scale(ne, q)));
    if (x <= kOneAxis * tol) {
        const double dr = re->r - rv->r;
        if (!(std::sqrt(q * q + dr * dr) < tol)) return CrossingVerdict::apart;
        if (holds_alternative<step::Arc>(ee.curve) && holds_alternative<step::Arc>(ve.curve))
            return arcs_overlap(p, e, v, dot(ne, nv) > 0, tol / std::max(re->r, 1e-12)) ? CrossingVerdict::crosses
                                                                                       : CrossingVerdict::apart;
        return CrossingVerdict::crosses;
    }
    if (!(std::abs(q) < tol)) return CrossingVerdict::open;
    const double dist = norm(d);
    if (!(dist > 1e-9)) return CrossingVerdict::open;
    double k = 0;
    if (std::abs(dist - (re->r + rv->r)) < tol)
        k = re->r;
    else if (std::abs(dist - std::abs(re->r - rv->r)) < tol)
        k = rv->r < re->r ? re->r : -re->r;
    else
        return CrossingVerdict::open;
    const Vec3 t = add(re->center, scale(d, k / dist));
    const Id ends[] = {ee.a, ee.b, ve.a, ve.b};
    if (within_arc(p, e, t, tol) && within_arc(p, v, t, tol) && !near_any_vertex(p, ends, t, tol))
        return CrossingVerdict::crosses;
    return CrossingVerdict::open;
}

bool polylines_cross(const Polyhedron& p, Id e, const EdgePolyline& pe, const SegmentBox& box, Id v, double tol) {
    const EdgePolyline pv = edge_polyline(p, v);
    bool near = false;
    for (std::size_t j = 0; j < kSegments && !near; ++j) near = segment_meets_box(pv[j], pv[j + 1], box, tol);
    if (!near) return false;
    const step::Edge& ee = p.edges[e];
    const step::Edge& ve = p.edges[v];
    // The vertex an end segment starts or ends at; none for inner segments.
    const auto end_vertex = [](const step::Edge& edge, std::size_t i) -> std::optional<Id> {
        if (i == 0) return edge.a;
        if (i == kSegments - 1) return edge.b;
        return std::nullopt;
    };
    std::vector<Vec3> shared;
    for (const Id x : {ee.a, ee.b})
        if (x == ve.a || x == ve.b) shared.push_back(qel::at(p.vertices, x));
    // Near a shared vertex the two edges come as close as the angle between them
    // lets them: a short edge there lies within tol of e along its whole length.
    // Such nearness is their meeting, not a crossing, as long as the points stay
    // apart by kApart of their distance from the vertex.
    const auto at_shared = [&](const Vec3& a, const Vec3& b, double d) {
        return std::any_of(shared.begin(), shared.end(), [&](const Vec3& x) {
            return d >= kApart * std::max(norm(sub(a, x)), norm(sub(b, x)));
        });
    };
    for (std::size_t i = 0; i < kSegments; ++i)
        for (std::size_t j = 0; j < kSegments; ++j) {
            const auto at_e = end_vertex(ee, i);
            const auto at_v = end_vertex(ve, j);
            if (at_e && at_v && *at_e == *at_v) continue;  // the segments meet at a shared vertex
            const auto [a, b] = closest_points(pe[i], pe[i + 1], pv[j], pv[j + 1]);
            const double d = norm(sub(a, b));
            if (d < tol && !at_shared(a, b, d)) return true;
        }
    return false;
}

}  // namespace

EdgePolyline edge_polyline(const Polyhedron& p, Id e) {
    const step::Edge& edge = qel::at(p.edges, e);
    EdgePolyline line;
    line.front() = qel::at(p.vertices, edge.a);
    line.back() = qel::at(p.vertices, edge.b);
    const std::vector<Vec3> inner = sample_edge(p, e, kSegments);
    std::copy(inner.begin(), inner.end(), line.begin() + 1);
    return line;
}

bool near_any_vertex(const Polyhedron& p, std::span<const Id> vertices, const Vec3& t, double tol) {
    return std::any_of(vertices.begin(), vertices.end(),
                       [&](Id v) { return norm(sub(qel::at(p.vertices, v), t)) < tol; });
}

bool edge_crosses_face(const Polyhedron& p, Id f, Id e, double tol, const EdgeSet& skip) {
    const EdgePolyline pe = edge_polyline(p, e);
    const SegmentBox box = box_of(pe);
    const auto& face = qel::at(p.faces, f);
    if (!face) fault("crossing test on a removed face");
    for (const step::Loop& loop : face->loops)
        for (const step::EdgeUse& use : loop) {
            const Id v = use.edge;
            if (v == e || skip.contains(v)) continue;
            (void)qel::at(p.edges, v);
            const CrossingVerdict verdict = round_pair(p, e, v, tol);
            if (verdict == CrossingVerdict::crosses) return true;
            if (verdict == CrossingVerdict::apart) continue;
            if (polylines_cross(p, e, pe, box, v, tol)) return true;
        }
    return false;
}

}  // namespace qel::facet
