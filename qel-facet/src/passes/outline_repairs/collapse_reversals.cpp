// The reversal collapse. At a node B of a plane face's outline where the
// outline arrives and leaves along straight edges at an acute angle, with one
// arm short in the plane (at least 0.01 x tol, under tol), the outline runs out
// to B and nearly straight back: a needle. When the short arm's end lies within
// 0.1 x tol of the long arm's line, or within tol of it while the outline
// folds back across the long arm right behind it, the short arm's edge is
// collapsed; B moves onto the short arm's far end unless only the other end is
// free to move. Candidates come from the unchanged model; each collapse reads
// the edge's ends anew.
#include <cmath>
#include <utility>

#include "qel/core/fault.hpp"
#include "qel/facet/passes/edge_collapses.hpp"
#include "qel/facet/polyhedron_queries.hpp"

namespace qel::facet {
namespace {

using step::Vec3;

Vec3 in_plane(const Vec3& v, const Vec3& n) { return step::sub(v, step::scale(n, step::dot(v, n))); }

double orient(const Vec3& n, const Vec3& p, const Vec3& q, const Vec3& r) {
    return step::dot(n, step::area_vector(p, q, r));
}

// The reversals of one loop as (short arm's edge, its end away from B).
void loop_reversals(const Polyhedron& p, const step::Loop& loop, const Vec3& n, double tol,
                    std::vector<std::pair<Id, Id>>& out) {
    const std::size_t m = loop.size();
    if (m < 4) return;
    const std::vector<Id> v = loop_nodes(p.edges, loop);
    for (std::size_t k = 0; k < m; ++k) {
        const Id ein = loop[(k + m - 1) % m].edge;
        const Id eout = loop[k].edge;
        if (!holds_alternative<step::Line>(qel::at(p.edges, ein).curve) ||
            !holds_alternative<step::Line>(qel::at(p.edges, eout).curve))
            continue;
        const Id A = v[(k + m - 1) % m], B = v[k], C = v[(k + 1) % m];
        const Vec3& pb = qel::at(p.vertices, B);
        const Vec3 da = step::sub(qel::at(p.vertices, A), pb);
        const Vec3 dc = step::sub(qel::at(p.vertices, C), pb);
        const bool near_a = step::norm(da) < step::norm(dc);
        const Id N = near_a ? A : C;
        const Id F = near_a ? C : A;
        const Id e = near_a ? ein : eout;
        const Id M = near_a ? v[(k + m - 2) % m] : v[(k + 2) % m];
        const Vec3 a = in_plane(da, n);
        const Vec3 c = in_plane(dc, n);
        const double la = step::norm(a), lc = step::norm(c);
        if (!(std::min(la, lc) >= 0.01 * tol && std::min(la, lc) < tol && step::dot(a, c) > 0)) continue;
        const bool a_short = la < lc;
        const Vec3& shrt = a_short ? a : c;
        const Vec3& lng = a_short ? c : a;
        const double h = step::norm(step::cross(shrt, lng)) / step::norm(lng);
        if (h < 0.1 * tol) {
            out.emplace_back(e, N);
        } else if (h < tol) {
            const Vec3 o{0, 0, 0};
            const Vec3 pn = in_plane(step::sub(p.vertices[N], pb), n);
            const Vec3 pm = in_plane(step::sub(qel::at(p.vertices, M), pb), n);
            const Vec3 pf = in_plane(step::sub(p.vertices[F], pb), n);
            if (orient(n, pn, pm, pf) * orient(n, pn, pm, o) < 0 && orient(n, o, pf, pn) * orient(n, o, pf, pm) < 0)
                out.emplace_back(e, N);
        }
    }
}

}  // namespace

void collapse_reversals(Polyhedron& p, double tol) {
    std::vector<std::pair<Id, Id>> found;
    for (const auto& slot : p.faces) {
        if (!slot) continue;
        const auto* plane = std::get_if<step::Plane>(&slot->surface);
        if (!plane) continue;
        const Vec3 n = step::normalized(plane->normal);
        for (const auto& loop : slot->loops) loop_reversals(p, loop, n, tol, found);
    }
    if (found.empty()) return;
    const std::set<Id> pinned = pinned_nodes(p);
    EdgeFaces incidence = edge_faces(p.faces);
    for (const auto& [e, N] : found) {
        const step::Edge& edge = qel::at(p.edges, e);
        if (edge.a != edge.b && (N == edge.a || N == edge.b)) collapse_keeping(p, incidence, pinned, e, N, "reversal");
    }
}

}  // namespace qel::facet
