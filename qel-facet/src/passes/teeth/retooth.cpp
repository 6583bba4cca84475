// Tooth removal. Two analytic faces swap a border triangle when it lies on the
// neighbour's surface and clearly off its own; next to a sampled face the
// analytic face only gives triangles away, and only those farther off its own
// surface than the face's own mesh noise.
#include "qel/core/sorting.hpp"
#include "qel/facet/passes/retooth.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <utility>

#include "qel/core/env.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/fillet_services.hpp"
#include "qel/facet/passes/border_runs.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"

namespace qel::facet {
namespace {

bool analytic_kind(const step::Surface& s) { return s.index() <= 4; }
bool freeform_kind(const step::Surface& s) { return s.index() >= 6; }

std::optional<double> node_distance(const step::Surface& s, const step::Vec3& p) {
    if (const auto* pl = std::get_if<step::Plane>(&s)) return std::abs(step::dot(pl->normal, step::sub(p, pl->origin)));
    if (const auto* cy = std::get_if<step::Cylinder>(&s)) {
        const step::Vec3 d = step::sub(p, cy->origin);
        const double t = step::dot(d, cy->axis);
        return std::abs(std::sqrt(std::max(step::dot(d, d) - t * t, 0.0)) - cy->r);
    }
    if (const auto* co = std::get_if<step::Cone>(&s)) {
        const step::Vec3 d = step::sub(p, co->origin);
        const double t = step::dot(d, co->axis);
        return std::abs(std::sqrt(std::max(step::dot(d, d) - t * t, 0.0)) - (co->r + co->taper * t)) /
               std::sqrt(co->taper * co->taper + 1.0);
    }
    return surface_distance_uv(s, p);
}

std::string slot_text(const Polyhedron& p, Id f) {
    const std::string text = p.faces[f] ? "Some(" + step::to_text(p.faces[f]->surface) + ")" : "None";
    return text.substr(0, 60);
}

// What retooth needs to pass over a pair of faces without a tooth cheaply.
// replace_border_run first copies both faces and maps all their triangles,
// and most pairs then move nothing: next to a face holding many loops (a
// plate and its holes) the pass cost that face's size once per neighbour.
// Here a pair costs the loops of its smaller face and the triangles at its
// border nodes. Kept up to date after every replacement.
class PairScreen {
public:
    PairScreen(const Polyhedron& p, EdgeFaces incidence) : incidence_(std::move(incidence)) {
        start_.assign(p.vertices.size() + 1, 0);
        for (const auto& tri : p.triangles)
            for (const Id v : tri) ++start_[v + 1];
        for (std::size_t v = 0; v < p.vertices.size(); ++v) start_[v + 1] += start_[v];
        at_node_.resize(start_.back());
        std::vector<std::size_t> next(start_.begin(), start_.end() - 1);
        for (Id t = 0; t < p.triangles.size(); ++t)
            for (const Id v : p.triangles[t]) at_node_[next[v]++] = t;
        owner_.assign(p.triangles.size(), kNone);
        for (Id f = 0; f < p.tris.size(); ++f)
            if (f < p.faces.size() && p.faces[f]) own(p.tris[f], f);
    }

    // False only when replace_border_run would move no triangle of the pair,
    // and so leave the model as it is: no triangle of a or b at a node of
    // their common edges passes `moves`.
    bool may_move(const Polyhedron& p, Id a, Id b, const SidePredicate& moves) const {
        const step::Face& fa = *p.faces[a];
        const step::Face& fb = *p.faces[b];
        const step::Face& few = use_count(fa) <= use_count(fb) ? fa : fb;
        std::vector<Id> nodes;
        for (const auto& loop : few.loops)
            for (const auto& u : loop) {
                const auto it = incidence_.find(u.edge);
                if (it == incidence_.end()) continue;
                bool on_a = false, on_b = false;
                for (const FaceUse& x : (*it).second) {
                    on_a = on_a || x.face == a;
                    on_b = on_b || x.face == b;
                }
                if (on_a && on_b) {
                    nodes.push_back(p.edges[u.edge].a);
                    nodes.push_back(p.edges[u.edge].b);
                }
            }
        std::vector<Id> tris;
        for (const Id v : nodes)
            if (v + 1 < start_.size())
                tris.insert(tris.end(), at_node_.begin() + static_cast<std::ptrdiff_t>(start_[v]),
                            at_node_.begin() + static_cast<std::ptrdiff_t>(start_[v + 1]));
        sort_distinct(tris);
        for (const Id t : tris) {
            const Id f = owner_[t];
            if (f == kShared) return true;  // in two faces' lists: leave it to the full test
            if ((f == a || f == b) && moves(p, t, f == a ? 1 : 0)) return true;
        }
        return false;
    }

    const EdgeFaces& incidence() const { return incidence_; }

    // After faces a and b changed; `edges` are the edges they used before.
    void changed(const Polyhedron& p, Id a, Id b, std::vector<Id> edges) {
        refresh_edge_faces(p.faces, incidence_, {a, b}, std::move(edges));
        own(p.tris[a], a, true);
        own(p.tris[b], b, true);
    }

private:
    static constexpr Id kNone = ~Id{0};
    static constexpr Id kShared = ~Id{0} - 1;

    static std::size_t use_count(const step::Face& f) {
        std::size_t n = 0;
        for (const auto& loop : f.loops) n += loop.size();
        return n;
    }
    // Marks the triangles as f's; a triangle already in another face's list
    // is shared, unless `moved` (between the two faces of a replacement).
    void own(const std::vector<Id>& tris, Id f, bool moved = false) {
        for (const Id t : tris) {
            Id& o = owner_.at(t);
            if (o == kNone || (moved && o != kShared)) o = f;
            else if (o != f) o = kShared;
        }
    }

    EdgeFaces incidence_;
    std::vector<std::size_t> start_;
    std::vector<Id> at_node_;
    std::vector<Id> owner_;
};

}  // namespace

double noise_level(const Polyhedron& p, Id f, const step::Surface& surface) {
    std::vector<Id> verts;
    for (Id t : face_tris(p.tris, f))
        for (Id v : p.triangles[t]) verts.push_back(v);
    sort_distinct(verts);
    std::vector<double> ds;
    for (Id v : verts)
        if (const auto d = node_distance(surface, p.vertices[v])) ds.push_back(*d);
    if (ds.empty()) return 0.001;
    std::sort(ds.begin(), ds.end());
    const double median = ds[ds.size() < 2 ? 0 : ds.size() / 2];
    return std::max(4.0 * median, 0.001);
}

bool tooth_test(const ToothContext& c, const Polyhedron& p, Id t, std::uint8_t side) {
    const step::Surface& cur = side ? c.surface_a : c.surface_b;
    const step::Surface& tgt = side ? c.surface_b : c.surface_a;
    const double d_cur = triangle_distance(p, cur, t);
    const double d_tgt = triangle_distance(p, tgt, t);
    if (!c.sampled_a && !c.sampled_b) return d_tgt <= 0.001 && d_cur > d_tgt + 0.001;
    return freeform_kind(tgt) && d_cur > c.allowance && d_tgt <= c.tol;
}

void retooth(Polyhedron& p, double tol) {
    std::set<std::pair<Id, Id>> pairs;
    EdgeFaces incidence = edge_faces(p.faces);
    for (const auto& [edge, uses] : incidence) {
        if (uses.size() != 2) continue;
        const Id f = uses[0].face, g = uses[1].face;
        if (f == g || !p.faces[f] || !p.faces[g]) continue;
        const auto& sf = p.faces[f]->surface;
        const auto& sg = p.faces[g]->surface;
        const bool take = (analytic_kind(sf) && sg.index() != 5) || (freeform_kind(sf) && analytic_kind(sg));
        if (take) pairs.insert({std::min(f, g), std::max(f, g)});
    }
    // The screen's tables cover every triangle and node: a solid without a
    // pair to judge (one closed torus) needs none of them.
    if (pairs.empty()) return;
    PairScreen screen(p, std::move(incidence));
    for (const auto& [a, b] : pairs) {
        if (!p.faces[a] || !p.faces[b]) continue;
        ToothContext c{p.faces[a]->surface, p.faces[b]->surface, false, false, 0.0, tol};
        c.sampled_a = freeform_kind(c.surface_a);
        c.sampled_b = freeform_kind(c.surface_b);
        if (c.sampled_a || c.sampled_b) {
            const Id h = c.sampled_a ? b : a;
            c.allowance = noise_level(p, h, h == a ? c.surface_a : c.surface_b);
        }
        const SidePredicate moves = [&c](const Polyhedron& m, Id t, std::uint8_t side) {
            return tooth_test(c, m, t, side);
        };
        if (!screen.may_move(p, a, b, moves)) continue;
        std::vector<Id> edges;
        for (const Id f : {a, b})
            for (const auto& loop : p.faces[f]->loops)
                for (const auto& u : loop) edges.push_back(u.edge);
        const auto result = replace_border_run(p, a, b, c.sampled_a || c.sampled_b, moves);
        const auto* n = std::get_if<std::uint64_t>(&result);
        if (n && *n != 0) screen.changed(p, a, b, std::move(edges));
        if ((!n || *n != 0) && switch_on("QF_TRACE"))
            trace_out("retooth " + std::to_string(a) + "|" + std::to_string(b) + ": " + result_text(result) + " " +
                      slot_text(p, a) + " | " + slot_text(p, b));
    }
}

}  // namespace qel::facet
