// Tip cutting. Where a one-loop face is necked, the shorter part of its outline
// beyond the neck is often a thin tip that belongs to a neighbour. The face is
// cut along the straight chord from the neck node to the nearby edge (to the
// edge's end when that is within tol, else to a new node at the node's foot),
// the tip keeps the face's triangles whose centroids lie inside it, and it is
// forced onto the surface of each neighbour in turn, the one sharing most of
// its outline first; the neck node is then welded onto the chord's other end.
// The first neighbour that leaves fewer faces around suspect is kept.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <variant>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/numerics.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/freeform/force_target.hpp"
#include "qel/facet/geometry/step_face_validity.hpp"
#include "qel/facet/geometry/uv_crossings.hpp"
#include "qel/facet/mesh/planar_regions.hpp"
#include "qel/facet/passes/outline_repairs.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/polyhedron_split.hpp"
#include "qel/step/surface_eval.hpp"

namespace qel::facet {

namespace {

using step::Vec3;

constexpr std::size_t kTipNecksPerCall = 4;  // necks tried per call

// Nodes i, i + 1, ..., j of a cyclic list, both ends included.
std::vector<Id> ring_span(const std::vector<Id>& ring, std::size_t i, std::size_t j) {
    std::vector<Id> out;
    for (std::size_t k = i;; k = (k + 1) % ring.size()) {
        out.push_back(ring[k]);
        if (k == j) return out;
    }
}

double polyline_length(const Polyhedron& p, const std::vector<Id>& nodes) {
    double s = 0;
    for (std::size_t k = 1; k < nodes.size(); ++k)
        s += step::norm(step::sub(qel::at(p.vertices, nodes[k]), qel::at(p.vertices, nodes[k - 1])));
    return s;
}

// The face's triangles whose centroid lies inside the tip polygon (even-odd
// rule in the plane across the tip's Newell normal) and no further from that
// plane than the tip's nodes are, give or take tol, in the face's order. A
// face that winds round an axis, such as a thread flank, passes under its
// own tip again a turn further on: its triangles there are no part of the
// tip however they project.
std::vector<Id> tip_triangles(const Polyhedron& p, Id face, const std::vector<Id>& tip, double tol) {
    const Vec3 n = newell_normal(p.vertices, tip);
    const Vec3 across = step::unit_or_zero(n);
    double low = std::numeric_limits<double>::infinity(), high = -low;
    for (const Id id : tip) {
        const double h = step::dot(qel::at(p.vertices, id), across);
        low = std::min(low, h);
        high = std::max(high, h);
    }
    const Vec3 axis = std::fabs(n[0]) >= 0.9 ? Vec3{0, 1, 0} : Vec3{1, 0, 0};
    const Vec3 u = step::unit_or_zero(step::cross(n, axis));
    const Vec3 v = step::cross(n, u);
    const auto flat = [&](const Vec3& x) { return step::Vec2{step::dot(x, u), step::dot(x, v)}; };
    std::vector<step::Vec2> polygon;
    for (const Id id : tip) polygon.push_back(flat(qel::at(p.vertices, id)));
    std::vector<Id> out;
    for (const Id t : qel::at(p.tris, face)) {
        const Triangle& tri = qel::at(p.triangles, t);
        Vec3 c{0, 0, 0};
        for (const Id corner : tri) c = step::add(c, qel::at(p.vertices, corner));
        c = step::scale(c, 1.0 / 3.0);
        const double h = step::dot(c, across);
        if (!(h >= low - tol && h <= high + tol)) continue;
        const step::Vec2 q = flat(c);
        bool inside = false;
        for (std::size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
            const step::Vec2 &a = polygon[i], &b = polygon[j];
            if ((a[1] > q[1]) != (b[1] > q[1]) && q[0] < (b[0] - a[0]) * (q[1] - a[1]) / (b[1] - a[1]) + a[0])
                inside = !inside;
        }
        if (inside) out.push_back(t);
    }
    return out;
}

// The foot of n on edge e: on an Arc its full circle, otherwise the segment.
Vec3 foot_on_edge(const Polyhedron& p, const step::Edge& edge, const Vec3& q) {
    if (const auto* arc = get_if<step::Arc>(&edge.curve)) {
        const Vec3 radial = in_plane_direction(step::sub(q, arc->center), arc->axis);
        return step::add(arc->center, step::scale(radial, arc->r));
    }
    return step::nearest_on_segment(q, qel::at(p.vertices, edge.a), qel::at(p.vertices, edge.b));
}

// The faces beside the tip's outline, most shared uses first (ties in the
// order first met along the loop).
std::vector<Id> tip_neighbours(const Polyhedron& p, const EdgeFaces& incidence, Id tip, Id other_half) {
    std::vector<std::pair<Id, std::uint64_t>> counts;
    for (const step::EdgeUse& use : p.faces[tip]->loops.at(0))
        for (const FaceUse& u : edge_uses(incidence, use.edge)) {
            if (u.face == tip || u.face == other_half) continue;
            auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == u.face; });
            if (it == counts.end()) counts.push_back({u.face, 1});
            else ++it->second;
        }
    std::stable_sort(counts.begin(), counts.end(), [](const auto& x, const auto& y) { return x.second > y.second; });
    std::vector<Id> out;
    for (const auto& c : counts) out.push_back(c.first);
    return out;
}

bool used_by_live_face(const EdgeFaces& incidence, Id e) {
    const auto it = incidence.find(e);
    return it != incidence.end() && !it->second.empty();
}

// On a helicoid face, the necks at which two straight sides cross in the
// helicoid's (u, v) go first, in their order: the node at the end of one side
// and the other side. Where a flank tapers into an end face more thinly than
// the noise, a node of the end face can stand above the corner, and the
// outline runs out along the corner and back along the end face across it;
// that neck, a hair short of tol, comes late in an order by distance.
void crossings_first(const Polyhedron& p, Id face, std::vector<NeckCandidate>& candidates) {
    const step::Face& f = *p.faces[face];
    if (!std::holds_alternative<step::Helicoid>(f.surface)) return;
    std::map<Id, HelicoidSide> sides;  // straight edge -> its side in (u, v)
    std::map<Id, std::vector<Id>> at_node;
    for (const HelicoidSide& s : helicoid_straight_sides(p, f)) {
        if (!sides.emplace(s.edge, s).second) continue;
        at_node[s.a].push_back(s.edge);
        at_node[s.b].push_back(s.edge);
    }
    const auto crossing = [&](const NeckCandidate& c) {
        const auto side = sides.find(c.edge);
        const auto here = at_node.find(c.node);
        if (side == sides.end() || here == at_node.end()) return false;
        const HelicoidSide& t = side->second;
        return std::any_of(here->second.begin(), here->second.end(), [&](Id e) {
            const HelicoidSide& s = sides.at(e);
            if (s.a == t.a || s.a == t.b || s.b == t.a || s.b == t.b) return false;
            return step::segments_cross(s.pa, s.pb, t.pa, t.pb);
        });
    };
    std::stable_partition(candidates.begin(), candidates.end(), crossing);
}

}  // namespace

bool cut_tip(Polyhedron& p, Id face, double tol) {
    (void)qel::at(p.faces, face);
    RepairIncidence incidence(p);
    return cut_tip(p, face, tol, incidence);
}

bool cut_tip(Polyhedron& p, Id face, double tol, RepairIncidence& incidence) {
    (void)qel::at(p.faces, face);
    NodeEdgePairs tried;
    for (;;) {
        if (!p.faces[face] || p.faces[face]->loops.size() != 1) return false;
        std::vector<NeckCandidate> candidates = neck_candidates(p, face, tol, tried);
        if (candidates.empty()) return false;
        crossings_first(p, face, candidates);
        const Id n = candidates[0].node, e = candidates[0].edge;
        tried.insert({n, e});
        const FaceSet around = incidence.faces_at_nodes(p, face_nodes(p, face));
        const std::uint64_t before = count_suspect_faces(p, around, tol);
        // A flank whose outline crosses itself can fail the face check for
        // other necks too, and stay suspect once the crossing is cut off: for
        // a helicoid, a cut that leaves no more suspect faces but fewer
        // crossings of the face in its (u, v) is kept as well.
        const std::uint64_t crossings = std::holds_alternative<step::Helicoid>(p.faces[face]->surface)
                                            ? projected_uv_crossings(p, *p.faces[face])
                                            : 0;

        begin(p);
        const Journal* outer = p.journal.get();
        const std::size_t faces_at_begin = p.faces.size();
        const bool accepted = [&] {
            const step::Edge edge = qel::at(p.edges, e);
            const Vec3 q = qel::at(p.vertices, n);
            const double da = step::norm(step::sub(q, qel::at(p.vertices, edge.a)));
            const double db = step::norm(step::sub(q, qel::at(p.vertices, edge.b)));
            Id t = 0;
            if (da < tol) {
                t = db < tol && total_less(db, da) ? edge.b : edge.a;
            } else if (db < tol) {
                t = edge.b;
            } else {
                t = p.vertices.size();
                p.vertices.push_back(foot_on_edge(p, edge, q));
                // Nothing has changed the faces since begin: the map still matches them.
                if (holds_alternative<step::Line>(edge.curve)) split_edge(p, e, t, incidence.users(e));
                else if (!split_arc_edge(p, e, t, incidence.users(e))) return false;
            }
            const std::vector<Id> ring = loop_nodes(p.edges, p.faces[face]->loops[0]);
            const auto i = std::find(ring.begin(), ring.end(), n), j = std::find(ring.begin(), ring.end(), t);
            if (i == ring.end() || j == ring.end()) return false;
            const std::vector<Id> path_a = ring_span(ring, j - ring.begin(), i - ring.begin());
            const std::vector<Id> path_b = ring_span(ring, i - ring.begin(), j - ring.begin());
            const bool tip_is_a = polyline_length(p, path_a) < polyline_length(p, path_b);
            const std::vector<Id> inside = tip_triangles(p, face, tip_is_a ? path_a : path_b, tol);
            std::vector<Id> given = inside;
            if (!tip_is_a) {
                given.clear();
                for (const Id tri : p.tris[face])
                    if (std::find(inside.begin(), inside.end(), tri) == inside.end()) given.push_back(tri);
            }
            const std::size_t tip_nodes = (tip_is_a ? path_a : path_b).size();
            // The chord can run along a straight edge that no live face uses any
            // more (a mesh edge a merge left behind): it is that edge.
            std::optional<FacePair> halves;
            if (const auto old = p.edge_map.find(pair_key(n, t)); old == p.edge_map.end()) {
                halves = split_face_by_chain(p, face, {n, t}, std::move(given));
            } else if (holds_alternative<step::Line>(qel::at(p.edges, old->second).curve) &&
                       !used_by_live_face(incidence.map(), old->second)) {
                // t is an existing node here, so nothing has changed the faces since begin.
                halves = replace_face_by_two(p, face, {n, t}, {edge_between(p, n, t)}, std::move(given));
            }
            if (!halves) return false;
            const Id tip = tip_is_a ? halves->first : halves->second;
            const Id rest = tip_is_a ? halves->second : halves->first;
            std::vector<Id> neighbours;
            {
                const TrialView view(incidence, p, outer);
                neighbours = tip_neighbours(p, incidence.map(), tip, rest);
            }
            for (const Id g : neighbours) {
                begin(p);
                bool forced = false;
                {
                    // The force keeps the map it is given up to date.
                    TrialView view(incidence, p, outer);
                    forced = std::holds_alternative<double>(force_retry(p, {tip}, ForceKind::Face, g, tol, view.map()));
                    view.update();
                }
                if (forced) {
                    const Id chord = edge_between(p, n, t).edge;
                    bool used = false;
                    {
                        const TrialView view(incidence, p, outer);
                        used = used_by_live_face(incidence.map(), chord);
                    }
                    if (used) forced = dissolve_node_near(p, chord, t, incidence, outer);
                }
                bool ok = forced;
                if (ok) {
                    const TrialView view(incidence, p, outer);
                    ok = view.no_bad_edges();
                }
                if (ok) {
                    const std::uint64_t after =
                        count_suspect_faces(p, around, tol) + count_new_suspects(p, faces_at_begin, tol);
                    ok = after < before || (after == before && crossings > 0 && crossings != winds_alone &&
                                            p.faces[rest] && projected_uv_crossings(p, *p.faces[rest]) < crossings);
                }
                if (switch_on("QF_TRACE"))
                    trace_out("cut_tip face " + std::to_string(face) + ": node " + std::to_string(n) + " to edge " +
                              std::to_string(e) + ", tip " + std::to_string(tip_nodes) + " nodes into " +
                              std::to_string(g) + ": forced " + (forced ? "true" : "false") + " ok " +
                              (ok ? "true" : "false"));
                if (ok) {
                    commit(p);
                    return true;
                }
                rollback(p);
            }
            return false;
        }();
        if (accepted) {
            incidence.take_changes(p);
            commit(p);
            return true;
        }
        rollback(p);
        if (tried.size() >= kTipNecksPerCall) return false;
    }
}

}  // namespace qel::facet
