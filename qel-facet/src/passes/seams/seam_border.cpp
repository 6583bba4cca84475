// The new seam runs from a node of the neighbour's border near one end of the
// old common run, through the mesh nodes on the ring in angular order, to a node
// near the other end; every node of it lies on the ring and on both surfaces
// (the neighbour's only, beside a corner patch). The blend's loop takes over the
// neighbour's border stretches between the old ends and the new ones; the
// neighbour closes along the seam. Old border edges are kept wherever the new
// loops still run along them, curved ones included.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <unordered_set>

#include "qel/core/numerics.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/passes/blend_seam.hpp"
#include "qel/facet/polyhedron_queries.hpp"

namespace qel::facet {
namespace {

using step::Vec3;

constexpr double kTightRing = 0.0003;  // ring tolerance of analytic plane rings of kind 1
constexpr double kLooseRing = 0.001;   // ring tolerance of the other rings

bool twice(const std::vector<Id>& nodes) {
    std::unordered_set<Id, IdHash> seen;
    for (Id v : nodes)
        if (!seen.insert(v).second) return true;
    return false;
}

// Turns a cyclic node list into edge uses, the last node joined back to the first. A pair found in
// `old` keeps that edge in the stored direction; the others go to edge_between.
step::Loop uses_of(Polyhedron& p, const std::vector<Id>& nodes, const std::map<std::pair<Id, Id>, step::EdgeUse>& old) {
    step::Loop loop;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const Id a = nodes[i], b = nodes[(i + 1) % nodes.size()];
        const auto it = old.find({a, b});
        loop.push_back(it != old.end() ? it->second : edge_between(p, a, b));
    }
    return loop;
}

}  // namespace

// Both faces must be present. Every returned string comes before p is first written, so a refusal
// leaves the polyhedron as it was; success returns s.moved.
BlendSeamOutcome rebuild_seam_border(Polyhedron& p, const SeamBorder& s, double tol) {
    const step::Face& bf = *qel::at(p.faces, s.B);
    const step::Face& nf = *qel::at(p.faces, s.N);
    const step::Loop& b_loop = bf.loops.at(s.lb);
    const step::Loop& n_loop = nf.loops.at(s.ln);
    const std::vector<Id> b = loop_nodes(p.edges, b_loop);
    const std::vector<Id> c = loop_nodes(p.edges, n_loop);
    const std::size_t n = b.size(), m = c.size();

    // The one run of common edges on B's loop.
    const auto is_common = [&](std::size_t j) { return s.common.contains(b_loop[j % n].edge); };
    // A start is a common edge whose predecessor is not common. A loop with no common edge, or
    // with nothing else, has no start and is refused too, so k ends up between 1 and n - 1.
    std::optional<std::size_t> p0;
    std::size_t starts = 0;
    for (std::size_t j = 0; j < n; ++j)
        if (is_common(j) && !is_common(j + n - 1)) {
            p0 = j;
            ++starts;
        }
    if (starts != 1) return std::string("border in pieces");
    std::size_t k = 0;
    while (k < n && is_common(*p0 + k)) ++k;
    const Id S = b[*p0], E = b[(*p0 + k) % n];

    // The neighbour's loop must run the other way along the shared edges, from E to S.
    std::optional<std::size_t> i0;
    for (std::size_t i = 0; i < m && !i0; ++i)
        if (c[i] == E && c[(i + k) % m] == S) i0 = i;
    if (!i0 || k > m) return std::string("cylinder border runs otherwise");
    // The neighbour's nodes off the run, from S up to the one before E: with m = 6, k = 2 and i0 =
    // 1 they are c[3], c[4], c[5], c[0].
    const std::size_t r = m - k;
    std::vector<Id> rest(r);
    for (std::size_t j = 0; j < r; ++j) rest[j] = c[(*i0 + k + j) % m];

    const double eps = (!s.corner && !s.ring.circle && s.ring.kind == 1) ? kTightRing : kLooseRing;
    const auto pos = [&](Id v) -> const Vec3& { return qel::at(p.vertices, v); };
    const auto near_blend = [&](Id v) {
        const auto d = surface_distance(bf.surface, pos(v));
        return d && *d <= tol;
    };
    const auto on_surfaces = [&](Id v) {
        const auto d = surface_distance(nf.surface, pos(v));
        return d && *d <= tol && (s.corner || near_blend(v));
    };
    const auto ringed = [&](Id v) { return on_ring(s.ring, pos(v), eps); };

    // S may end the seam by lying on the ring alone; a node further along must be on the surfaces
    // as well.
    std::optional<std::size_t> s1;
    for (std::size_t j = 0; j < r && !s1; ++j)
        if (ringed(rest[j]) && (j == 0 || on_surfaces(rest[j]))) s1 = j;
    if (!s1) return std::string("border ends off the seam");
    // s2 == r means that E itself ends the seam. Otherwise the search runs back from the end of
    // rest and stops short of s1, so Q comes after P on the border.
    std::size_t s2 = r;
    Id Q = E;
    if (!ringed(E)) {
        std::optional<std::size_t> last;
        for (std::size_t j = r; j-- > *s1 + 1 && !last;)
            if (ringed(rest[j]) && on_surfaces(rest[j])) last = j;
        if (!last) return std::string("border ends off the seam");
        s2 = *last;
        Q = rest[s2];
    }
    // These stretches pass to the blend's loop, so their nodes must lie within tol of its surface.
    if (!s.corner) {
        for (std::size_t j = 0; j < r; ++j)
            if ((j < *s1 || j >= s2) && !near_blend(rest[j])) return std::string("border ends off the blend");
    }
    const Id P = rest[*s1];

    Vec3 Z = s.ring.point;
    // Here angles are taken about a point at distance major from the torus centre, towards the
    // middle of P and Q less its parts along the ring direction and the axis. If nothing is left,
    // there is no direction to go in.
    if (const auto* t = std::get_if<step::Torus>(&bf.surface); t && s.ring.kind == 0) {
        const Vec3 d = step::sub(step::scale(step::add(pos(P), pos(Q)), 0.5), t->center);
        const Vec3 cc = step::sub(step::sub(d, step::scale(s.ring.direction, step::dot(d, s.ring.direction))),
                                  step::scale(t->axis, step::dot(d, t->axis)));
        const double len = step::norm(cc);
        if (len < 1e-9) return std::string("no spine point");
        Z = step::add(t->center, step::scale(cc, t->major / len));
    }
    // X points at P and Y lies on Q's side, so P has angle 0 and Q at most pi. Nodes outside that
    // span get a negative angle or one beyond alpha and are dropped below.
    const Vec3 X = step::unit_or_zero(step::sub(pos(P), Z));
    const Vec3 qz = step::sub(pos(Q), Z);
    const Vec3 Y = step::unit_or_zero(step::sub(qz, step::scale(X, step::dot(qz, X))));
    const auto angle = [&](Id v) {
        const Vec3 d = step::sub(pos(v), Z);
        return std::atan2(step::dot(d, Y), step::dot(d, X));
    };
    const double alpha = angle(Q);
    if (!(alpha > 0)) return std::string("seam ends coincide");

    // The set yields each node once and in id order, which the stable sort keeps for equal angles.
    std::set<Id> corners;
    for (const auto* list : {&s.blend_tris, &s.neighbour_tris})
        for (Id t : *list)
            for (Id v : qel::at(p.triangles, t)) corners.insert(v);
    std::vector<std::pair<double, Id>> inner;
    for (Id v : corners) {
        if (v == P || v == Q || !ringed(v) || !on_surfaces(v)) continue;
        const double a = angle(v);
        if (a > 0 && a < alpha) inner.emplace_back(a, v);
    }
    std::stable_sort(inner.begin(), inner.end(), [](const auto& x, const auto& y) { return total_less(x.first, y.first); });
    std::vector<Id> chain{P};
    for (const auto& [a, v] : inner) chain.push_back(v);
    chain.push_back(Q);
    const std::size_t L = chain.size();

    // With r = 5, s1 = 1 and s2 = 4 the blend runs rest[0], P, the inner nodes, rest[4] (which is
    // Q), then E and its own remaining border. The chain's last node is left out because Q arrives
    // with rest[s2], or as E when s2 == r. The neighbour runs the chain backwards from Q, then P,
    // rest[2], rest[3].
    std::vector<Id> b_nodes(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(*s1));
    b_nodes.insert(b_nodes.end(), chain.begin(), chain.end() - 1);
    b_nodes.insert(b_nodes.end(), rest.begin() + static_cast<std::ptrdiff_t>(s2), rest.end());
    for (std::size_t j = 0; j < n - k; ++j) b_nodes.push_back(b[(*p0 + k + j) % n]);
    std::vector<Id> n_nodes(chain.rbegin(), chain.rend() - 1);
    n_nodes.insert(n_nodes.end(), rest.begin() + static_cast<std::ptrdiff_t>(*s1),
                   rest.begin() + static_cast<std::ptrdiff_t>(s2));
    if (twice(b_nodes) || twice(n_nodes)) return std::string("a loop would touch itself");

    // When the chain repeats the old run node for node, both loops stay untouched and only the
    // triangles are handed over.
    bool same = *s1 == 0 && s2 == r && L == k + 1;
    for (std::size_t j = 0; same && j < L; ++j) same = chain[j] == b[(*p0 + j) % n];
    if (!same) {
        // Each edge is filed under both directions, because the blend may take over an edge that
        // the neighbour ran the other way.
        std::map<std::pair<Id, Id>, step::EdgeUse> old;
        for (const auto* loop : {&b_loop, &n_loop})
            for (const auto& use : *loop) {
                const step::Edge& e = p.edges[use.edge];
                const Id from = step::use_start(e, use), to = step::use_end(e, use);
                old.insert_or_assign({from, to}, use);
                old.insert_or_assign({to, from}, step::EdgeUse{use.edge, !use.forward});
            }
        step::Loop new_b = uses_of(p, b_nodes, old);
        step::Loop new_n = uses_of(p, n_nodes, old);
        face_mut(p, s.B).loops[s.lb] = std::move(new_b);
        face_mut(p, s.N).loops[s.ln] = std::move(new_n);
    }
    p.tris[s.B] = s.blend_tris;
    p.tris[s.N] = s.neighbour_tris;
    return s.moved;
}

}  // namespace qel::facet
