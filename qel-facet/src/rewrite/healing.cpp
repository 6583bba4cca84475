#include "qel/facet/rewrite/healing.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <string>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/edge_sampling.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/polyhedron_split.hpp"
#include "qel/facet/rewrite/checks.hpp"
#include "qel/facet/rewrite/moved_faces.hpp"

namespace qel::facet {

using namespace qel::step;

namespace {

// The kinds whose corners are checked against the surface.
bool corner_checked(const Surface& s) { return s.index() <= static_cast<std::size_t>(SurfaceKind::Helicoid); }

std::set<Id> used_edges(const Polyhedron& p) {
    std::set<Id> out;
    for (const auto& slot : p.faces)
        if (slot)
            for (const Loop& loop : slot->loops)
                for (const EdgeUse& u : loop) out.insert(u.edge);
    return out;
}

// Collapses each candidate edge onto the end that must stay where it is: an end
// of a curved edge, else a moved old end.
void collapse(Polyhedron& p, const Points& begin, const std::vector<CollapseCandidate>& candidates) {
    const std::set<Id> used = used_edges(p);
    const auto bound = [&](Id v) {
        for (const Id e : used) {
            const Edge& edge = qel::at(p.edges, e);
            if (!holds_alternative<Line>(edge.curve) && (edge.a == v || edge.b == v)) return true;
        }
        return false;
    };
    for (const CollapseCandidate& c : candidates) {
        const Edge edge = qel::at(p.edges, c.edge);
        const bool a_bound = bound(edge.a), b_bound = bound(edge.b);
        if (a_bound && b_bound) continue;
        Id keep = edge.b;
        if (a_bound) keep = edge.a;
        else if (!b_bound && !is_new_node(begin, edge.a) && has_moved(p, begin, edge.a)) keep = edge.a;
        const bool changed = dissolve_node_everywhere(p, c.edge, keep);
        if (switch_on("QF_TRACE"))
            trace_out("  heal: edge " + std::to_string(c.edge) + " " + std::to_string(edge.a) + "-" +
                      std::to_string(edge.b) + " keep " + std::to_string(keep) + " -> " + (changed ? "true" : "false"));
    }
}

// corner_off_face on a plane, measured as surface_distance measures it. A
// straight side lies no farther from a plane than its farther end, so only the
// ends of straight sides are measured; and in a closed loop every node starts
// one use, so each node is measured once: a plate's side with hundreds of
// faceted holes is checked at the cost of its nodes.
bool corner_off_plane(const Polyhedron& p, const Face& face, const Plane& plane, double tol) {
    const auto off = [&](const Vec3& x) { return std::fabs(dot(sub(x, plane.origin), plane.normal)) > 4 * tol; };
    for (const Loop& loop : face.loops) {
        bool closed = true;
        for (std::size_t i = 0; i < loop.size(); ++i) {
            const Edge& e = qel::at(p.edges, loop[i].edge);
            const EdgeUse& next = loop[(i + 1) % loop.size()];
            closed = closed && use_end(e, loop[i]) == use_start(qel::at(p.edges, next.edge), next);
            if (off(qel::at(p.vertices, use_start(e, loop[i])))) return true;
            if (holds_alternative<Line>(e.curve)) continue;
            for (const Vec3& x : sample_edge(p, loop[i].edge, 8))
                if (off(x)) return true;
        }
        if (closed) continue;
        for (const EdgeUse& u : loop) {
            const Edge& e = qel::at(p.edges, u.edge);
            if (off(qel::at(p.vertices, e.a)) || off(qel::at(p.vertices, e.b))) return true;
        }
    }
    return false;
}

// corner_off_face on a changed face of which only some loops changed: those
// loops are measured, and of the others those where an end of an edge moved
// or an edge changed since begin (`saved_edges`, ascending). A loop that is
// as it was at begin is not measured again: each hole of a plate's side would
// otherwise measure every other hole.
bool loops_fail(const Polyhedron& p, const NodeChanges& nodes, const EdgeFaces& incidence, const Surface& then,
                const LoopChanges& changed, const std::vector<Id>& saved_edges, double tol) {
    const Face& now = *qel::at(p.faces, changed.face);
    if (!corner_checked(now.surface)) return false;
    if (!(then == now.surface)) return corner_off_face(p, now, tol);
    const auto saved = [&](Id e) { return std::binary_search(saved_edges.begin(), saved_edges.end(), e); };
    const auto touched = [&](const Loop& loop) {
        return std::any_of(loop.begin(), loop.end(), [&](const EdgeUse& u) {
            const Edge& e = qel::at(p.edges, u.edge);
            return saved(u.edge) || nodes.old_moved(e.a) || nodes.old_moved(e.b);
        });
    };
    // With no old node moved, only a changed edge the face uses can touch a
    // loop that is as it was; the incidence, up to date here, tells whether
    // there is one without reading the face's other loops.
    const bool others_may_differ =
        nodes.any_old_moved() || std::any_of(saved_edges.begin(), saved_edges.end(), [&](Id e) {
            const auto it = incidence.find(e);
            return it != incidence.end() && std::any_of(it->second.begin(), it->second.end(),
                                                        [&](const FaceUse& u) { return u.face == changed.face; });
        });
    Face measured{now.surface, {}, now.sense};
    auto next = changed.loops.begin();
    for (std::size_t i = 0; i < now.loops.size(); ++i) {
        const bool differs = next != changed.loops.end() && *next == i;
        if (differs) ++next;
        if (differs || (others_may_differ && touched(now.loops[i]))) measured.loops.push_back(now.loops[i]);
        if (!others_may_differ && next == changed.loops.end()) break;
    }
    return corner_off_face(p, measured, tol);
}

RewriteResult corner_refusal(const BeginContext& ctx, Id f) {
    return RewriteError{f >= ctx.face_count ? std::optional<std::uint64_t>(f - ctx.face_count) : std::nullopt,
                        "corner off its face"};
}

}  // namespace

bool corner_off_face(const Polyhedron& p, const Face& face, double tol) {
    if (const auto* plane = std::get_if<Plane>(&face.surface)) return corner_off_plane(p, face, *plane, tol);
    const auto off = [&](const Vec3& x) {
        const auto d = surface_distance(face.surface, x);
        return d && *d > 4 * tol;
    };
    for (const Loop& loop : face.loops)
        for (const EdgeUse& u : loop) {
            const Edge& e = qel::at(p.edges, u.edge);
            if (off(qel::at(p.vertices, e.a)) || off(qel::at(p.vertices, e.b))) return true;
            for (const Vec3& x : sample_edge(p, u.edge, 8))
                if (off(x)) return true;
        }
    return false;
}

RewriteResult heal_rewrite(Polyhedron& p, EdgeFaces& incidence, const std::vector<Id>& extra_edges,
                           const EdgeIdSet& exempt, const std::vector<std::vector<Id>>& groups, double tol,
                           const std::vector<Id>* written, const std::vector<Id>* arcs_at_begin) {
    const BeginContext ctx = begin_context(p);
    const Points& begin = *ctx.positions;

    std::optional<NodeChanges> nodes;
    if (written) {
        nodes.emplace(p, begin, *written);
        if (switch_on("QF_JOURNAL_CHECK") && !(*nodes == NodeChanges(p, begin)))
            fault("an edit moved a node it did not list");
    } else {
        nodes.emplace(p, begin);
    }
    std::vector<Id> moved = moved_faces(p, begin, *nodes, incidence);
    const std::vector<CollapseCandidate> candidates = collapse_candidates(p, begin, *nodes, moved, tol);
    // Only a collapse changes which faces moved.
    if (!candidates.empty()) {
        collapse(p, begin, candidates);
        nodes.emplace(p, begin);
        moved = moved_faces(p, begin, *nodes, incidence);
    }

    const RefreshedFaces changed = refresh_changed_faces(p, incidence, extra_edges);

    // With nothing collapsed the solid is as the candidates were found on.
    if (auto refusal = check_rewrite(p, ctx, moved, exempt, groups, incidence, tol,
                                     candidates.empty() ? &candidates : nullptr, &*nodes, arcs_at_begin))
        return refusal;

    const auto fails = [&](Id f) {
        const auto& slot = qel::at(p.faces, f);
        return slot && corner_checked(slot->surface) && corner_off_face(p, *slot, tol);
    };
    std::vector<Id> saved_edges;
    for (const auto& entry : p.journal->saved_edges) saved_edges.push_back(entry.first);
    std::sort(saved_edges.begin(), saved_edges.end());
    auto narrow = changed.narrow.begin();
    for (const Id f : changed.faces) {
        if (narrow != changed.narrow.end() && narrow->face == f) {
            // A face kept by loops kept its surface.
            const auto saved = p.journal->saved_faces.find(f);
            const Surface& then = saved == p.journal->saved_faces.end() ? qel::at(p.faces, f)->surface
                                                                        : saved->second->surface;
            if (loops_fail(p, *nodes, incidence, then, *narrow++, saved_edges, tol)) return corner_refusal(ctx, f);
            continue;
        }
        if (fails(f)) return corner_refusal(ctx, f);
    }
    // The changed faces passed just now; the others are measured where an old node moved.
    if (!nodes->any_old_moved()) return std::nullopt;
    for (const Id f : moved) {
        if (std::binary_search(changed.faces.begin(), changed.faces.end(), f)) continue;
        const std::vector<Id> face_node_ids = face_nodes(p, f);
        const bool old_moved = std::any_of(face_node_ids.begin(), face_node_ids.end(),
                                           [&](Id v) { return nodes->old_moved(v); });
        if (old_moved && fails(f)) return corner_refusal(ctx, f);
    }
    return std::nullopt;
}

}  // namespace qel::facet
