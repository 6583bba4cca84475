#include <cmath>
#include <numbers>

#include "polyhedron/ids.hpp"
#include "qel/core/angles.hpp"
#include "qel/facet/polyhedron_split.hpp"

namespace qel::facet {

namespace {

// Replaces every use of edge e in every loop of every live face by the uses
// that `pieces` gives for it; a face is saved before its first change. Every
// use is replaced, also where one face uses e twice (a seam), each with the
// pieces of its own direction, so no loop keeps a use of the old edge. With
// `users`, only those faces are visited (all the faces that use e, ascending).
template <class Pieces>
void replace_uses(Polyhedron& p, Id e, Pieces pieces, const std::vector<Id>* users = nullptr) {
    const std::size_t n = users ? users->size() : p.faces.size();
    for (std::size_t k = 0; k < n; ++k) {
        const Id f = users ? (*users)[k] : k;
        if (!qel::at(p.faces, f)) continue;
        bool uses_e = false;
        for (const auto& loop : p.faces[f]->loops)
            for (const auto& use : loop) uses_e = uses_e || use.edge == e;
        if (!uses_e) continue;
        save_face(p, f);
        for (std::size_t l = 0; l < p.faces[f]->loops.size(); ++l) {
            step::Loop patched;
            for (const step::EdgeUse use : p.faces[f]->loops[l]) {
                if (use.edge != e) {
                    patched.push_back(use);
                    continue;
                }
                // `pieces` may append edges but never touches the face table.
                const auto [first, second] = pieces(use);
                patched.push_back(first);
                patched.push_back(second);
            }
            p.faces[f]->loops[l] = std::move(patched);
        }
    }
}

}  // namespace

step::Vec3 in_plane_direction(const step::Vec3& d, const step::Vec3& axis) {
    return step::unit_or_zero(step::sub(d, step::scale(axis, step::dot(d, axis))));
}

double angle_about(const step::Vec3& axis, const step::Vec3& s, const step::Vec3& d) {
    double theta = std::atan2(step::dot(d, step::cross(axis, s)), step::dot(d, s));
    if (theta < 0) theta += kTwoPi;
    return theta;
}

namespace {

void split_edge_in(Polyhedron& p, Id e, Id v, const std::vector<Id>* users) {
    const step::Edge edge = qel::at(p.edges, e);
    (void)qel::at(p.vertices, v);
    // A vertex that is already an end of the edge lies on it: nothing to insert.
    if (v == edge.a || v == edge.b) return;
    replace_uses(p, e, [&](const step::EdgeUse& use) {
        const Id s = step::use_start(edge, use);
        const Id t = step::use_end(edge, use);
        const step::EdgeUse first = edge_between(p, s, v);
        const step::EdgeUse second = edge_between(p, v, t);
        return std::pair{first, second};
    }, users);
    // Only e's own key goes: a straight edge made outside the map (or an
    // orphan) must not take the key of the live edge that the map names.
    const PairKey key = pair_key(edge.a, edge.b);
    if (const auto it = p.edge_map.find(key); it != p.edge_map.end() && it->second == e) {
        note_edge_key(p, key.lo, key.hi);
        p.edge_map.erase(it);
    }
}

bool split_arc_edge_in(Polyhedron& p, Id e, Id v, const std::vector<Id>* users) {
    const step::Edge edge = qel::at(p.edges, e);
    step::Vec3 center{}, axis{}, s{};
    double r = 0, sweep = 0;
    if (const auto* c = get_if<step::Circle>(&edge.curve)) {
        center = c->center;
        axis = c->axis;
        r = c->r;
        s = step::unit_or_zero(step::sub(qel::at(p.vertices, edge.a), center));
        sweep = kTwoPi;
    } else if (const auto* a = get_if<step::Arc>(&edge.curve)) {
        center = a->center;
        axis = a->axis;
        r = a->r;
        s = a->ref_dir;
        sweep = a->sweep;
    } else {
        return false;
    }
    const step::Vec3 d = in_plane_direction(step::sub(qel::at(p.vertices, v), center), axis);
    const double theta = angle_about(axis, s, d);
    // An angle that is not a number (a vertex or arc that is not a number) is
    // refused like an angle at an end: no arc pieces without a sweep.
    if (!(theta > 1e-9 && theta < sweep - 1e-9)) return false;

    const std::uint32_t n = id32(p.edges.size());
    const std::uint32_t vid = id32(v);
    p.edges.push_back(step::Edge{edge.a, vid, step::Arc{center, axis, r, s, theta}});
    p.edges.push_back(step::Edge{vid, edge.b, step::Arc{center, axis, r, d, sweep - theta}});
    replace_uses(p, e, [n](const step::EdgeUse& use) {
        return use.forward ? std::pair{step::EdgeUse{n, true}, step::EdgeUse{n + 1, true}}
                           : std::pair{step::EdgeUse{n + 1, false}, step::EdgeUse{n, false}};
    }, users);
    return true;
}

}  // namespace

void split_edge(Polyhedron& p, Id e, Id v) { split_edge_in(p, e, v, nullptr); }

void split_edge(Polyhedron& p, Id e, Id v, const std::vector<Id>& users) { split_edge_in(p, e, v, &users); }

bool split_arc_edge(Polyhedron& p, Id e, Id v) { return split_arc_edge_in(p, e, v, nullptr); }

bool split_arc_edge(Polyhedron& p, Id e, Id v, const std::vector<Id>& users) {
    return split_arc_edge_in(p, e, v, &users);
}

step::Edge refit_arc_ends(const Points& vertices, const step::Edge& edge) {
    const auto* arc = get_if<step::Arc>(&edge.curve);
    if (!arc) return edge;
    const step::Vec3 s = in_plane_direction(step::sub(qel::at(vertices, edge.a), arc->center), arc->axis);
    const step::Vec3 w = in_plane_direction(step::sub(qel::at(vertices, edge.b), arc->center), arc->axis);
    const double sweep = angle_about(arc->axis, s, w);
    const double turn =
        std::atan2(step::dot(step::cross(arc->axis, arc->ref_dir), s), step::dot(arc->ref_dir, s));
    // An end that is not a number keeps the stored arc: neither a start
    // direction nor a sweep comes from it.
    if (std::abs(turn) > 0.5 || !(std::abs(sweep - arc->sweep) <= 0.5) || std::isnan(s[0]) || std::isnan(s[1]) ||
        std::isnan(s[2]))
        return edge;
    step::Edge out = edge;
    auto& refit = get<step::Arc>(out.curve);
    refit.ref_dir = s;
    refit.sweep = sweep;
    return out;
}

}  // namespace qel::facet
