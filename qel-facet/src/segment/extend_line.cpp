// Continuing a host's line across the next triangle. The line's last edge gives
// the direction; every triangle of a live face that has the end node as a
// corner is tried: the direction is laid into the triangle's plane and run from
// the end node to the triangle's far edge. Of the triangles it crosses, the one
// crossed nearest to the middle of its far edge wins, so a continuation that
// grazes a corner loses to one that clearly enters a triangle.
#include "qel/facet/segment/extend_line.hpp"

#include <algorithm>
#include <cmath>

#include "qel/core/fault.hpp"
#include "qel/core/numerics.hpp"

namespace qel::facet {
namespace {

using step::Vec3;

constexpr double kAlongDirectionCross2 = 1e-24;    // squared cross-product length: the far edge runs along the direction
constexpr double kAhead = 1e-12;       // smallest distance ahead of the end node
constexpr double kEdgeLow = -1e-9;     // edge parameters within these bounds count as on the edge
constexpr double kEdgeHigh = 1.000000001;
constexpr double kSnapLow = 0.1;       // crossings this near a far corner end at the corner
constexpr double kSnapHigh = 0.9;

struct Crossing {
    Id a = 0;
    Id b = 0;
    double u = 0;
};

// Where the ray from b along d, laid into triangle t's plane, leaves t through
// the edge opposite b; nothing when b is no corner of t, t holds the line's own
// last edge, or the ray misses that edge.
std::optional<Crossing> crossing_in_triangle(const Polyhedron& p, Id t, Id a, Id b, const Vec3& d) {
    const Triangle& c = qel::at(p.triangles, t);
    Crossing x;
    if (b == c[0]) {
        x.a = c[1], x.b = c[2];
    } else if (b == c[1]) {
        x.a = c[2], x.b = c[0];
    } else if (b == c[2]) {
        x.a = c[0], x.b = c[1];
    } else {
        return std::nullopt;
    }
    if (a == x.a || a == x.b) return std::nullopt;
    const Vec3& p0 = qel::at(p.vertices, c[0]);
    const Vec3 n = step::unit_or_zero(step::area_vector(p0, qel::at(p.vertices, c[1]), qel::at(p.vertices, c[2])));
    const Vec3 along = step::unit_or_zero(step::sub(d, step::scale(n, step::dot(d, n))));
    const Vec3& va = qel::at(p.vertices, x.a);
    const Vec3 e = step::sub(qel::at(p.vertices, x.b), va);
    const Vec3 w = step::sub(va, qel::at(p.vertices, b));
    const Vec3 m = step::cross(along, e);
    const double r = step::dot(m, m);
    if (r < kAlongDirectionCross2) return std::nullopt;
    const double s = step::dot(step::cross(w, e), m) / r;
    const double u = step::dot(step::cross(w, along), m) / r;
    if (!(s > kAhead && u >= kEdgeLow && u <= kEdgeHigh)) return std::nullopt;
    x.u = std::clamp(u, 0.0, 1.0);
    return x;
}

}  // namespace

std::optional<std::vector<PathPoint>> extend_line(const Polyhedron& p, Id a, Id b) {
    const Vec3 d = step::unit_or_zero(step::sub(qel::at(p.vertices, b), qel::at(p.vertices, a)));
    std::vector<bool> covered(p.triangles.size(), false);
    bool any = false;
    for (std::size_t f = 0; f < p.faces.size(); ++f) {
        if (!p.faces[f]) continue;
        for (const Id t : qel::at(p.tris, f))
            if (t < covered.size()) covered[t] = any = true;
    }
    if (!any) return std::nullopt;

    std::optional<Crossing> best;
    double best_centrality = 0;
    for (Id t = 0; t < p.triangles.size(); ++t) {
        if (!covered[t]) continue;
        const auto x = crossing_in_triangle(p, t, a, b, d);
        if (!x) continue;
        double centrality = std::min(x->u, 1 - x->u);
        if (std::isnan(centrality)) centrality = x->u;
        if (!best || !total_less(centrality, best_centrality)) {
            best = x;
            best_centrality = centrality;
        }
    }
    if (!best) return std::nullopt;
    PathPoint end = OnEdge{best->a, best->b, best->u};
    if (best->u <= kSnapLow) end = Node{best->a};
    else if (best->u >= kSnapHigh) end = Node{best->b};
    return std::vector<PathPoint>{Node{b}, end};
}

step::Vec3 path_position(const Points& vertices, const PathPoint& point) {
    if (const auto* n = std::get_if<Node>(&point)) return qel::at(vertices, n->vertex);
    const auto& e = std::get<OnEdge>(point);
    const Vec3& a = qel::at(vertices, e.first);
    return step::add(a, step::scale(step::sub(qel::at(vertices, e.second), a), e.t));
}

}  // namespace qel::facet
