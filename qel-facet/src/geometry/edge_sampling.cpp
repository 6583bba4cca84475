/*
 * Places points along an edge between its two end vertices and measures how far an arc runs.
 * Angles on circles and arcs count from the edge's start vertex `a`, in the right-handed sense
 * about the axis, so sampling and the arc test agree on where zero lies. `sample_edge` takes the
 * sweep of an arc from `arc_sweep`, and `within_arc` compares against the same value.
 */
#include "qel/facet/geometry/edge_sampling.hpp"

#include <cmath>
#include <numbers>

#include "qel/core/angles.hpp"
#include "qel/core/fault.hpp"
#include "qel/step/bspline.hpp"

namespace qel::facet {

using namespace qel::step;

namespace {

// The in-plane axes of a circle: x along the start vector without its axial
// part, y = k x x (zero vectors where a length is zero).
struct CircleAxes {
    Vec3 x{};
    Vec3 y{};
};

CircleAxes circle_axes(const Vec3& axis, const Vec3& start) {
    const Vec3 k = normalized(axis);
    const Vec3 x = normalized(sub(start, scale(k, dot(start, k))));
    return {x, cross(k, x)};
}

void sample_circle(const Vec3& c, const Vec3& axis, double r, const Vec3& start, double sweep, std::uint64_t n,
                   std::vector<Vec3>& out) {
    const CircleAxes ax = circle_axes(axis, start);
    // The index runs from 1 to n - 1, so both ends are left out: a sweep of 90 degrees with n = 3
    // gives points at 30 and 60 degrees.
    for (std::uint64_t i = 1; i < n; ++i) {
        const double theta = static_cast<double>(i) * sweep / static_cast<double>(n);
        out.push_back(add(c, add(scale(ax.x, r * std::cos(theta)), scale(ax.y, r * std::sin(theta)))));
    }
}

}  // namespace

double arc_sweep(const Polyhedron& p, Id edge) {
    const Edge& e = qel::at(p.edges, edge);
    const auto* arc = get_if<Arc>(&e.curve);
    if (!arc) return 0;
    const Vec3& a = qel::at(p.vertices, e.a);
    const Vec3& b = qel::at(p.vertices, e.b);
    const CircleAxes ax = circle_axes(arc->axis, sub(a, arc->center));
    const Vec3 w = sub(b, arc->center);
    const double angle = std::atan2(dot(w, ax.y), dot(w, ax.x));
    // `atan2` answers between -pi and pi, so an end vertex a quarter turn behind the start gives
    // -pi/2, which becomes a sweep of 3 pi/2.
    double r = std::fmod(angle, kTwoPi);
    if (r < 0) r += kTwoPi;
    return r;
}

// Tests the angle of `t` about the axis alone: its distance from the circle and its height along
// the axis play no part. A curve other than an arc accepts every point.
bool within_arc(const Polyhedron& p, Id e, const Vec3& t, double tol) {
    const step::Edge& edge = qel::at(p.edges, e);
    const auto* arc = get_if<step::Arc>(&edge.curve);
    if (!arc) return true;
    const Vec3 n = normalized(arc->axis);
    const Vec3 start = sub(qel::at(p.vertices, edge.a), arc->center);
    const Vec3 u = normalized(sub(start, scale(n, dot(start, n))));
    const Vec3 w = cross(n, u);
    const Vec3 d = sub(t, arc->center);
    double theta = std::fmod(std::atan2(dot(d, w), dot(d, u)), kTwoPi);
    if (theta < 0) theta += kTwoPi;
    // Turns the length `tol` into an angle: 0.01 on a radius of 10 allows 0.001 radians. The floor
    // on the radius avoids a division by zero.
    const double eps = tol / (arc->r <= 1e-12 ? 1e-12 : arc->r);
    // A point slightly before the start vertex has an angle just under a full turn, hence the
    // first comparison.
    return theta >= kTwoPi - eps || theta <= arc_sweep(p, e) + eps;
}

std::vector<Vec3> sample_edge(const Polyhedron& p, Id edge, std::uint64_t n) {
    const Edge& e = qel::at(p.edges, edge);
    const Vec3& a = qel::at(p.vertices, e.a);
    const Vec3& b = qel::at(p.vertices, e.b);
    std::vector<Vec3> out;
    // Fewer than two parts have no inner point, and n = 0 would make n - 1 wrap round in the
    // `reserve` below.
    if (n < 2) return out;
    out.reserve(n - 1);
    visit(
        [&](const auto& curve) {
            using C = std::decay_t<decltype(curve)>;
            if constexpr (std::is_same_v<C, Line>) {
                for (std::uint64_t i = 1; i < n; ++i)
                    out.push_back(add(a, scale(sub(b, a), static_cast<double>(i) / static_cast<double>(n))));
            } else if constexpr (std::is_same_v<C, Circle>) {
                sample_circle(curve.center, curve.axis, curve.r, sub(a, curve.center), kTwoPi, n, out);
            } else if constexpr (std::is_same_v<C, Arc>) {
                sample_circle(curve.center, curve.axis, curve.r, sub(a, curve.center), arc_sweep(p, edge), n, out);
            } else {
                for (std::uint64_t i = 1; i < n; ++i) {
                    const auto point = spline_point(e.curve, static_cast<double>(i) / static_cast<double>(n));
                    if (!point) fault("spline point");
                    out.push_back(*point);
                }
            }
        },
        e.curve);
    return out;
}

}  // namespace qel::facet
