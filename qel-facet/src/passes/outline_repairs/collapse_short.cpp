// The short-edge collapse. Every straight edge shorter than tol is a candidate,
// taken in ascending id; each is collapsed as one trial edit under the journal.
// The node that goes is preferably one that only continues a border (two edges,
// no curved edge ending at it); otherwise a collapse is forced only for a tiny
// edge or one standing upright on a plane face, and never on a face that was
// already suspect. The kept node must stay within 0.5 x tol of every surface and
// circle around the node that goes, and within tol of every position the two
// ends stand for (a node that absorbed others stands for all their positions);
// a collapse that turns a face of the edge over is rolled back.
#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/face_checks.hpp"
#include "qel/facet/geometry/step_face_validity.hpp"
#include "qel/facet/passes/edge_collapses.hpp"
#include "qel/facet/polyhedron_split.hpp"

namespace qel::facet {
namespace {

using step::Vec3;

constexpr double kAlwaysCollapse = 0.0001;  // edges (or in-plane extents) shorter than this are collapsed regardless

// Whether e is used by a live plane face in whose plane it is shorter than kAlwaysCollapse.
bool upright_on_plane(const Polyhedron& p, const FaceUses& uses, const Vec3& v) {
    for (const FaceUse& u : uses) {
        const auto& slot = qel::at(p.faces, u.face);
        if (!slot) continue;
        const auto* plane = std::get_if<step::Plane>(&slot->surface);
        if (!plane) continue;
        const Vec3 n = step::normalized(plane->normal);
        if (step::norm(step::sub(v, step::scale(n, step::dot(v, n)))) < kAlwaysCollapse) return true;
    }
    return false;
}

using NodeEdges = std::unordered_map<Id, std::vector<Id>, IdHash>;

// The kept position stays near every curve and surface around the node that goes.
bool fits_around(const Polyhedron& p, const EdgeFaces& incidence, const NodeEdges& at_node, Id gone, const Vec3& k,
                 double tol) {
    const auto here = at_node.find(gone);
    if (here == at_node.end()) return true;
    for (const Id id : here->second) {
        const auto entry = incidence.find(id);
        if (entry == incidence.end()) continue;
        const FaceUses& uses = entry->second;
        const step::Edge& x = qel::at(p.edges, id);
        if (holds_alternative<step::Spline>(x.curve)) return false;
        if (const auto* c = get_if<step::Circle>(&x.curve)) {
            if (!(circle_distance(k, c->center, c->axis, c->r) <= 0.5 * tol)) return false;
        } else if (const auto* arc = get_if<step::Arc>(&x.curve)) {
            if (!(circle_distance(k, arc->center, arc->axis, arc->r) <= 0.5 * tol)) return false;
        }
        for (const FaceUse& u : uses) {
            const auto& slot = qel::at(p.faces, u.face);
            if (!slot) continue;
            const std::optional<double> d = surface_distance(slot->surface, k);
            if (d && !(*d <= 0.5 * tol)) return false;
        }
    }
    return true;
}

}  // namespace

void collapse_short(Polyhedron& p, double tol) {
    const std::set<Id> pinned = pinned_nodes(p);
    EdgeFaces incidence = edge_faces(p.faces);
    std::unordered_map<Id, std::uint64_t, IdHash> degree;
    NodeEdges at_node;  // the edges of the map ending at each node, kept current through the collapses
    for (const auto& entry : incidence) {
        const step::Edge& e = qel::at(p.edges, entry.first);
        ++degree[e.a];
        ++degree[e.b];
        at_node[e.a].push_back(entry.first);
        if (e.b != e.a) at_node[e.b].push_back(entry.first);
    }
    const std::vector<Id> failing = live_faces_where(p, [&](Id f) { return face_valid(p, f, tol); });
    std::set<Id> suspect(failing.begin(), failing.end());
    std::vector<Id> candidates;
    for (auto it = incidence.cbegin(); const auto e = next_short_edge(it, incidence.cend(), p.edges, p.vertices, tol);)
        candidates.push_back(*e);
    std::sort(candidates.begin(), candidates.end());

    const auto removable = [&](Id n) {
        const auto it = degree.find(n);
        return !pinned.contains(n) && it != degree.end() && it->second == 2;
    };
    PointMap absorbed;
    for (const Id e : candidates) {
        const step::Edge edge = qel::at(p.edges, e);
        const Id a = edge.a, b = edge.b;
        const auto entry = incidence.find(e);
        if (a == b || entry == incidence.end()) continue;
        const Vec3 pa = qel::at(p.vertices, a);
        const Vec3 v = step::sub(qel::at(p.vertices, b), pa);
        const double len = step::norm(v);
        if (!(len < tol)) continue;
        bool forced = len < kAlwaysCollapse || upright_on_plane(p, entry->second, v);
        if (!forced && !suspect.empty() &&
            std::any_of(entry->second.begin(), entry->second.end(), [&](const FaceUse& u) { return suspect.contains(u.face); }))
            continue;
        if (!removable(a) && !removable(b) && !forced) continue;
        const Id keep = removable(b) ? a : removable(a) ? b : (!pinned.contains(a) && pinned.contains(b)) ? b : a;
        const Id gone = keep == a ? b : a;
        const Vec3 k = p.vertices[keep];
        if (!fits_around(p, incidence, at_node, gone, k, tol)) continue;
        Points points = node_points({a, b}, absorbed, p.vertices);
        if (!std::all_of(points.begin(), points.end(), [&](const Vec3& x) { return step::norm(step::sub(x, k)) < tol; }))
            continue;

        std::vector<Id> faces;
        for (const FaceUse& u : entry->second) faces.push_back(u.face);
        std::vector<std::optional<Vec3>> before;
        for (const Id f : faces) before.push_back(face_normal(p, f));
        begin(p);
        bool done = dissolve_node_around(p, e, keep, incidence);
        for (std::size_t i = 0; done && i < faces.size(); ++i) {
            const std::optional<Vec3> after = face_normal(p, faces[i]);
            if (before[i] && after && step::dot(*before[i], *after) < 0) done = false;
        }
        if (switch_on("QF_TRACE"))
            trace_out("collapse_short e" + std::to_string(e) + " n" + std::to_string(a) + "-n" + std::to_string(b) +
                      " " + fixed_text(len * 10000, 1) + " \u00b5m at " + point_text(step::scale(pa, 10)) + " keep n" +
                      std::to_string(keep) + ": " + (done ? "true" : "false"));
        if (done) {
            commit(p);
            incidence.erase(e);
            absorbed[keep] = std::move(points);
            std::vector<Id> moved = std::move(at_node[gone]);
            at_node.erase(gone);
            std::vector<Id>& kept = at_node[keep];
            for (const Id x : moved)
                if (x != e) kept.push_back(x);
            std::erase(kept, e);
        } else {
            rollback(p);
        }
    }
}

}  // namespace qel::facet
