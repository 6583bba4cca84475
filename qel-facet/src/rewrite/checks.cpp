/*
 * Judges an edited polyhedron against the journal of the edit still in progress and returns the
 * first reason to refuse it, or nothing. check_rewrite fills a Checker with the polyhedron, the
 * state at begin and the moved faces, then tests in turn that touched edges are manifold, that
 * straight edges stay near their surfaces and that arcs do not cut their plane loops. The pinch
 * tests come last and add nodes to one shared set, which is judged once they have all run. Faces
 * from the begin face count up are the new ones, and their offset from it is the region reported.
 * The journal must be open throughout, and the polyhedron is only read.
 */
#include "qel/core/sorting.hpp"
#include "qel/facet/rewrite/checks.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <set>
#include <string>

#include "geometry/uv_plane.hpp"
#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/loop_validity.hpp"
#include "qel/facet/geometry/uv_crossings.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/rewrite/moved_faces.hpp"

namespace qel::facet {

using namespace qel::step;

namespace {

void trace(const std::string& line) {
    if (switch_on("QF_TRACE")) trace_out(line);
}

// The first `most` items of a list as "[a, b, c]".
template <class Items, class Text>
std::string bracketed(const Items& items, Text text, std::size_t most) {
    std::string out = "[";
    std::size_t n = 0;
    for (const auto& item : items) {
        // Tested before the item is written, so `most` 0 gives "[]", as an empty list does.
        if (n == most) break;
        if (n++) out += ", ";
        out += text(item);
    }
    return out + "]";
}

// Up to four items, as the trace lines give examples.
template <class Items, class Text>
std::string examples(const Items& items, Text text) {
    return bracketed(items, text, 4);
}

// Coordinates are multiplied by 10 to print millimetres: 1.25 is written as 12.5 mm. No brackets
// are added, so callers can place the text inside a larger tuple.
std::string mm3(const Vec3& x) {
    std::string out;
    for (int c = 0; c < 3; ++c) {
        if (c) out += ", ";
        append_fixed(out, x[c] * 10, 3);
    }
    return out;
}

std::string mm_point(const Vec3& x) {
    std::string out = "[";
    for (int c = 0; c < 3; ++c) {
        if (c) out += ", ";
        append_real(out, x[c] * 10);
    }
    return out + "]";
}

// Looks through inner loops as well as the outer one and stops at the first hit.
bool uses_edge(const Face& face, const std::set<Id>& edges) {
    for (const Loop& loop : face.loops)
        for (const EdgeUse& u : loop)
            if (edges.contains(u.edge)) return true;
    return false;
}

// The region index of the first live new face that satisfies `pred`.
template <class Pred>
std::optional<std::uint64_t> first_new_face(const Polyhedron& p, const BeginContext& ctx, Pred pred) {
    // With a begin count of 100, a match at face 102 gives region 2. Removed slots are passed over
    // but still count in the offset, so the regions after them keep their numbers.
    for (Id f = ctx.face_count; f < p.faces.size(); ++f)
        if (p.faces[f] && pred(f, *p.faces[f])) return f - ctx.face_count;
    return std::nullopt;
}

// Holds references to all its inputs except `tol`, so it must not outlive them. The journal and
// ctx.positions must both be set, which check_rewrite tests before it builds one. `then` may be
// asked only about nodes that are not new, so the tests below put is_new in front of it.
struct Checker {
    const Polyhedron& p;
    const BeginContext& ctx;
    const std::vector<Id>& moved;
    const NodeChanges& node_changes;
    double tol;

    const Points& begin() const { return *ctx.positions; }
    const Vec3& now(Id v) const { return qel::at(p.vertices, v); }
    const Vec3& then(Id v) const { return qel::at(begin(), v); }
    bool is_new(Id v) const { return is_new_node(begin(), v); }
    // The test for a new node comes first, so node_changes is asked only about nodes that existed
    // at begin.
    bool changed(Id v) const { return is_new(v) || node_changes.old_moved(v); }
    bool old_moved(Id v) const { return !is_new(v) && node_changes.old_moved(v); }

    // The face as the journal saved it, when it did, else as it is.
    const std::optional<Face>& as_saved(Id f) const {
        // Saved loops are looked for before saved faces. The result can be an empty optional, so
        // callers must test it before use.
        if (p.journal->saved_loops.contains(f)) return face_at_begin(p, f);
        const auto it = p.journal->saved_faces.find(f);
        return it != p.journal->saved_faces.end() ? it->second : qel::at(p.faces, f);
    }

    // The edges of the new faces and of the old faces the edit removed,
    // ascending without repeats. Gathered in a list and sorted once: a large
    // rewrite removes hundreds of thousands of faces.
    std::vector<Id> touched_edges() const {
        std::vector<Id> out;
        // Repeats are let in here: an edge between two new faces is added twice and becomes one
        // entry in sort_distinct.
        const auto add_face = [&out](const Face& face) {
            for (const Loop& loop : face.loops)
                for (const EdgeUse& u : loop) out.push_back(u.edge);
        };
        for (Id f = ctx.face_count; f < p.faces.size(); ++f)
            if (p.faces[f]) add_face(*p.faces[f]);
        // The old faces the edit removed: only the journal keeps them, so its
        // saved faces are read rather than every slot of the table.
        for (const auto& [f, saved] : p.journal->saved_faces)
            if (f < ctx.face_count && f < p.faces.size() && !p.faces[f] && saved) add_face(*saved);
        sort_distinct(out);
        return out;
    }

    // Counts the uses of each touched edge in `incidence`, which must already describe the faces
    // as they are after the edit. Exempt edges may have any number of uses.
    RewriteResult manifold(const std::vector<Id>& touched, const EdgeIdSet& exempt,
                           const std::vector<std::vector<Id>>& groups, const EdgeFaces& incidence) const {
        std::set<Id> bad;
        for (const Id e : touched) {
            if (exempt.contains(e)) continue;
            const auto it = incidence.find(e);
            // An edge without an entry is passed over, so one that no face uses any more is not
            // held against the result.
            if (it == incidence.end()) continue;
            const auto& uses = it->second;
            // A closed surface runs along each edge once in each direction. Uses of true and false
            // pass; true and true, a single use or three uses are bad. The count is tested first,
            // so uses[1] exists when it is read.
            if (uses.size() != 2 || uses[0].forward == uses[1].forward) bad.insert(e);
        }
        if (bad.empty()) return std::nullopt;
        trace("  rewrite not manifold: " + std::to_string(bad.size()) + " edges, e.g. " +
              examples(bad, [&](Id e) {
                  // Every edge in `bad` was found in `incidence` above, so at() cannot throw here.
                  const auto& uses = incidence.at(e);
                  const std::string dirs = bracketed(
                      uses, [](const FaceUse& u) { return std::string(u.forward ? "true" : "false"); }, uses.size());
                  const Edge& edge = qel::at(p.edges, e);
                  return "(" + dirs + ", " + mm3(now(edge.a)) + ", " + mm3(now(edge.b)) + ")";
              }));
        // The blame goes to a new face first. If none uses a bad edge, the groups are searched in
        // order by their faces as saved, since the edit may have removed them, and the group's
        // index becomes the region. If that finds nothing either, the refusal carries no region.
        std::optional<std::uint64_t> region =
            first_new_face(p, ctx, [&](Id, const Face& face) { return uses_edge(face, bad); });
        for (std::size_t g = 0; !region && g < groups.size(); ++g)
            for (const Id f : groups[g]) {
                const auto& face = as_saved(f);
                if (face && uses_edge(*face, bad)) {
                    region = g;
                    break;
                }
            }
        return RewriteError{region, "result not manifold"};
    }

    // Tests the straight edges of new faces only: their ends may lie on a curved surface while the
    // chord between them leaves it.
    RewriteResult sag() const {
        for (Id f = ctx.face_count; f < p.faces.size(); ++f) {
            const auto& slot = p.faces[f];
            // Relies on SurfaceKind numbering the alternatives of the surface variant in order.
            // Those after Helicoid are not tested, so reordering either one changes which surfaces
            // are.
            if (!slot || slot->surface.index() > static_cast<std::size_t>(SurfaceKind::Helicoid)) continue;
            for (const Loop& loop : slot->loops)
                for (const EdgeUse& u : loop) {
                    const Edge& e = qel::at(p.edges, u.edge);
                    if (!holds_alternative<Line>(e.curve)) continue;
                    // The ends are not sampled: an edge from 0 to 8 is tested at 2, 4 and 6.
                    for (const double t : {0.25, 0.5, 0.75}) {
                        const Vec3 x = add(now(e.a), scale(sub(now(e.b), now(e.a)), t));
                        const auto d = surface_distance_uv(slot->surface, x);
                        // A point for which no distance is found passes. With tol 0.01 the edge is
                        // refused once a sample is more than 0.03 away.
                        if (d && *d > 3 * tol) return RewriteError{f - ctx.face_count, "facet boundary sags off the surface"};
                    }
                }
        }
        return std::nullopt;
    }

    // Replaces each arc of a moved plane face by short chords in the plane's own coordinates and
    // looks for a straight edge of the same face that cuts one. Without `arcs_at_begin` every
    // moved plane face is searched for arcs; the verdict is the same, only slower.
    RewriteResult arcs(const EdgeFaces& incidence, const std::vector<Id>* arcs_at_begin) const {
        // With the arc edges known, the faces that use one come from the
        // incidence; a face that uses none has nothing to check.
        std::optional<std::vector<Id>> arc_users;
        if (arcs_at_begin) {
            arc_users.emplace();
            for (const Id e : arc_edges_now(p, *arcs_at_begin))
                if (const auto it = incidence.find(e); it != incidence.end())
                    for (const FaceUse& u : it->second) arc_users->push_back(u.face);
            // Sorted for the binary search below. A face with several arcs appears several times,
            // which does no harm there.
            std::sort(arc_users->begin(), arc_users->end());
        }
        for (const Id f : moved) {
            const auto& slot = qel::at(p.faces, f);
            if (!slot) continue;
            const auto* plane = std::get_if<Plane>(&slot->surface);
            if (!plane) continue;
            if (arc_users && !std::binary_search(arc_users->begin(), arc_users->end(), f)) continue;
            const PlaneFrame fr = plane_frame(plane->normal);
            // No origin is subtracted: all points of the face are shifted alike, which leaves
            // crossings unchanged.
            const auto flat = [&](const Vec3& x) { return Vec2{dot(x, fr.e1), dot(x, fr.e2)}; };
            // Most edges of a plate's side with many holes are straight or
            // full circles: the edges are listed only when the face has an arc.
            std::vector<Id> arcs, listed;
            for (const Loop& loop : slot->loops)
                for (const EdgeUse& u : loop)
                    if (get_if<Arc>(&qel::at(p.edges, u.edge).curve)) arcs.push_back(u.edge);
            if (arcs.empty()) continue;
            // Edges of all loops are listed, so an arc of a hole is also tested against the outer
            // sides.
            for (const Loop& loop : slot->loops)
                for (const EdgeUse& u : loop) listed.push_back(u.edge);
            for (const Id ae : arcs) {
                const Edge& arc_edge = qel::at(p.edges, ae);
                const auto* arc = get_if<Arc>(&arc_edge.curve);
                const Vec3 k = normalized(arc->axis);
                // The part of ref_dir along the axis is taken out, so k, w and kw are square to
                // each other. Angle 0 lies along w and grows towards kw.
                const Vec3 w = normalized(sub(arc->ref_dir, scale(k, dot(arc->ref_dir, k))));
                const Vec3 kw = cross(k, w);
                std::array<Vec2, 33> pts;
                for (int i = 0; i <= 32; ++i) {
                    // The 33 points bound 32 equal chords: a sweep of 1.6 gives steps of 0.05, and
                    // the last point lies at the full sweep.
                    const double th = i * arc->sweep / 32;
                    pts[i] = flat(add(arc->center, add(scale(w, arc->r * std::cos(th)), scale(kw, arc->r * std::sin(th)))));
                }
                for (const Id le : listed) {
                    const Edge& line = qel::at(p.edges, le);
                    if (!holds_alternative<Line>(line.curve)) continue;
                    // A line that shares an end node with the arc meets it there by construction,
                    // which is no crossing.
                    if (line.a == arc_edge.a || line.a == arc_edge.b || line.b == arc_edge.a || line.b == arc_edge.b)
                        continue;
                    const Vec2 A = flat(now(line.a)), B = flat(now(line.b));
                    // Runs over the chords from 1-2 to 30-31. The first and last chords, next to
                    // the arc's ends, are left out.
                    for (int j = 1; j <= 30; ++j) {
                        if (!segments_cross(A, B, pts[j], pts[j + 1])) continue;
                        std::string text = "  arc crossing: arc " + std::to_string(ae) + " r ";
                        append_fixed(text, arc->r * 10, 4);
                        trace(text + " line " + mm_point(now(line.a)) + "-" + mm_point(now(line.b)) + " (mm)");
                        const std::set<Id> only{ae};
                        // The region stays empty when no new face uses this arc.
                        return RewriteError{first_new_face(p, ctx, [&](Id, const Face& face) { return uses_edge(face, only); }),
                                            "arc crosses its plane loop"};
                    }
                }
            }
        }
        return std::nullopt;
    }

    // The straight edges of the outer loop as (a, b) pairs, in loop order.
    std::vector<std::array<Id, 2>> straight_segments(const Loop& outer) const {
        std::vector<std::array<Id, 2>> out;
        for (const EdgeUse& u : outer) {
            const Edge& e = qel::at(p.edges, u.edge);
            // The pair follows the edge's own direction, not that of its use in the loop. Curved
            // edges leave gaps, so neighbouring pairs need not share a node.
            if (holds_alternative<Line>(e.curve)) out.push_back({e.a, e.b});
        }
        return out;
    }

    // Nodes of the outer loop that a move brought onto another node or onto a
    // straight side. A new node has no begin position: it counts as having been
    // apart at begin.
    void pinches(std::set<Id>& pinched) const {
        // Much tighter than the tolerance itself: with tol 0.01, nodes count as touching below
        // 0.0001.
        const double near = 0.01 * tol;
        for (const Id f : moved) {
            const auto& slot = qel::at(p.faces, f);
            if (!slot || slot->loops.empty()) continue;
            const Loop& outer = slot->loops[0];
            const std::vector<Id> ordered = loop_nodes(p.edges, outer);
            const std::set<Id> nodes(ordered.begin(), ordered.end());
            // Without an old node that moved on its outer loop, the face is passed over before the
            // pairwise work below.
            if (std::none_of(nodes.begin(), nodes.end(), [&](Id v) { return old_moved(v); })) continue;
            const auto segments = straight_segments(outer);
            for (const Id v : nodes) {
                if (!changed(v)) continue;
                // Holds the node and its neighbours along the outer loop. They are joined by an
                // edge, so being close to each other is no pinch.
                std::set<Id> around{v};
                for (const EdgeUse& u : outer) {
                    const Edge& e = qel::at(p.edges, u.edge);
                    if (e.a == v || e.b == v) around.insert({e.a, e.b});
                }
                for (const Id w : nodes) {
                    if (is_new(w) || around.contains(w)) continue;
                    // Only closeness that the edit brought about counts. With a limit of 0.0001,
                    // two old nodes 0.5 apart at begin and now in one place are a pinch, but two
                    // that were already 0.00005 apart are not.
                    if (norm(sub(now(v), now(w))) < near && (is_new(v) || norm(sub(then(v), then(w))) >= near))
                        pinched.insert(v);
                }
                for (const auto& [r, q] : segments) {
                    // Sides that end at the node or at one of its neighbours are left out, since
                    // they can come close to it around an ordinary corner.
                    if (is_new(r) || is_new(q) || around.contains(r) || around.contains(q)) continue;
                    if (step::segment_distance(now(v), now(r), now(q)) < near &&
                        (is_new(v) || step::segment_distance(then(v), then(r), then(q)) >= near)) {
                        trace("  pinch: face " + std::to_string(f) + " node " + std::to_string(v) + " onto edge " +
                              std::to_string(r) + "-" + std::to_string(q));
                        pinched.insert(v);
                    }
                }
            }
        }
    }

    // Nodes where a new face's loops pass twice, whether or not anything moved:
    // a loop through one node twice pinches the face, two loops through one
    // node touch.
    void passed_twice(std::set<Id>& pinched) const {
        // Takes all loops of the new faces and needs no begin positions, so it also finds nodes
        // that stayed where they were.
        for (Id f = ctx.face_count; f < p.faces.size(); ++f)
            if (p.faces[f])
                for (const Id v : repeated_nodes(p.edges, p.faces[f]->loops)) {
                    trace("  pinch: face " + std::to_string(f) + " passes node " + std::to_string(v) + " twice");
                    pinched.insert(v);
                }
    }

    // Straight sides of a plane's outer loop that a move made cross.
    void crossings(std::set<Id>& pinched) const {
        const double near = 0.01 * tol;
        for (const Id f : moved) {
            const auto& slot = qel::at(p.faces, f);
            if (!slot || slot->loops.empty()) continue;
            const auto* plane = std::get_if<Plane>(&slot->surface);
            if (!plane) continue;
            const PlaneFrame fr = plane_frame(plane->normal);
            const auto segments = straight_segments(slot->loops[0]);
            // Divides each orientation by the side's length to get signed distances from its line,
            // then asks that each side's ends lie clearly on opposite sides of the other. For
            // (0,0)-(4,0) and (2,1)-(2,-1) these are 1 and -1, and 2 and 2 with opposite signs: a
            // crossing. An end that merely touches is none.
            const auto cross_at = [&](const Vec3& p3, const Vec3& q3, const Vec3& r3, const Vec3& s3) {
                const Vec2 P{dot(p3, fr.e1), dot(p3, fr.e2)}, Q{dot(q3, fr.e1), dot(q3, fr.e2)};
                const Vec2 R{dot(r3, fr.e1), dot(r3, fr.e2)}, S{dot(s3, fr.e1), dot(s3, fr.e2)};
                // The floor keeps a side of zero length from dividing by zero.
                const double lpq = std::max(std::hypot(Q[0] - P[0], Q[1] - P[1]), 1e-300);
                const double lrs = std::max(std::hypot(S[0] - R[0], S[1] - R[1]), 1e-300);
                const double d1 = orient2(P, Q, R) / lpq, d2 = orient2(P, Q, S) / lpq;
                const double d3 = orient2(R, S, P) / lrs, d4 = orient2(R, S, Q) / lrs;
                return d1 * d2 < 0 && d3 * d4 < 0 && std::fabs(d1) > near && std::fabs(d2) > near &&
                       std::fabs(d3) > near && std::fabs(d4) > near;
            };
            for (const auto& [a, b] : segments) {
                // One changed end on the first side is enough. A pair in which only the second
                // side changed is met again with the roles swapped.
                if (!changed(a) && !changed(b)) continue;
                for (const auto& [r, s] : segments) {
                    if (r == a || r == b || s == a || s == b) continue;
                    if (!cross_at(now(a), now(b), now(r), now(s))) continue;
                    const bool all_old = !is_new(a) && !is_new(b) && !is_new(r) && !is_new(s);
                    // A crossing that was there at begin is not blamed on the edit. all_old is
                    // tested first because new nodes have no begin position to compare.
                    if (all_old && cross_at(then(a), then(b), then(r), then(s))) continue;
                    trace("  crossing: face " + std::to_string(f) + " edge " + std::to_string(a) + "-" +
                          std::to_string(b) + " over " + std::to_string(r) + "-" + std::to_string(s));
                    if (changed(a)) pinched.insert(a);
                    if (changed(b)) pinched.insert(b);
                }
            }
        }
    }
};

}  // namespace

// Scans the whole edge table, so the ids come out ascending. arc_edges_now relies on that order
// when it compares its result with this one.
std::vector<Id> arc_edges(const Polyhedron& p) {
    std::vector<Id> out;
    for (Id e = 0; e < p.edges.size(); ++e)
        if (holds_alternative<Arc>(p.edges[e].curve)) out.push_back(e);
    return out;
}

// Brings the begin list up to date from the journal instead of scanning all edges. With {3, 7} at
// begin, edge 7 now a line, edge 5 now an arc, both saved, and a new arc 11 past an edge count of
// 10, the result is {3, 5, 11}.
std::vector<Id> arc_edges_now(const Polyhedron& p, const std::vector<Id>& at_begin) {
    if (!p.journal) fault("no journal");
    const Journal& j = *p.journal;
    // The range test comes first, since an id from the begin list or the journal may lie past the
    // end of the table.
    const auto is_arc = [&](Id e) { return e < p.edges.size() && holds_alternative<Arc>(p.edges[e].curve); };
    std::vector<Id> out;
    // A saved edge may have changed its curve, so it is left to the next loop; taking it here too
    // would list it twice.
    for (const Id e : at_begin)
        if (!j.saved_edges.contains(e) && is_arc(e)) out.push_back(e);
    for (const auto& entry : j.saved_edges)
        if (is_arc(entry.first)) out.push_back(entry.first);
    for (Id e = j.edge_count; e < p.edges.size(); ++e)
        if (is_arc(e)) out.push_back(e);
    std::sort(out.begin(), out.end());
    if (switch_on("QF_JOURNAL_CHECK") && out != arc_edges(p)) fault("arc edges out of date");
    return out;
}

// Must be called while an edit is open, as the old positions and the face count both come from its
// journal.
BeginContext begin_context(const Polyhedron& p) {
    if (!p.journal) fault("no journal");
    return {p.journal->old_vertices, p.journal->face_count};
}

// Each of the first three checks ends the run with its own refusal; the pinch checks report
// together.
RewriteResult check_rewrite(const Polyhedron& p, const BeginContext& ctx, const std::vector<Id>& moved,
                            const EdgeIdSet& exempt, const std::vector<std::vector<Id>>& groups,
                            const EdgeFaces& incidence, double tol,
                            const std::vector<CollapseCandidate>* collapses, const NodeChanges* nodes,
                            const std::vector<Id>* arcs_at_begin) {
    if (!p.journal || !ctx.positions) fault("no journal");
    std::optional<NodeChanges> own;
    // `own` lives as long as the Checker that refers to it, and is filled only when the caller
    // brings no node changes.
    if (!nodes) nodes = &own.emplace(p, *ctx.positions);
    const Checker c{p, ctx, moved, *nodes, tol};
    if (auto refusal = c.manifold(c.touched_edges(), exempt, groups, incidence)) return refusal;
    if (auto refusal = c.sag()) return refusal;
    if (auto refusal = c.arcs(incidence, arcs_at_begin)) return refusal;

    std::set<Id> pinched;
    // A list from the caller is used as it stands, even an empty one; only a null pointer starts
    // the search.
    const std::vector<CollapseCandidate> found = collapses ? std::vector<CollapseCandidate>{}
                                                           : collapse_candidates(p, c.begin(), *nodes, moved, tol);
    for (const CollapseCandidate& cand : collapses ? *collapses : found)
        for (const Id v : cand.nodes)
            if (c.old_moved(v)) pinched.insert(v);
    c.pinches(pinched);
    c.crossings(pinched);
    c.passed_twice(pinched);
    if (pinched.empty()) return std::nullopt;

    trace("  rewrite pinched: nodes " + examples(pinched, [&](Id v) { return "[" + mm3(c.now(v)) + "]"; }));
    // When only old faces hold the pinched nodes, the refusal carries no region.
    const auto region = first_new_face(p, ctx, [&](Id f, const Face&) {
        const std::vector<Id> nodes = face_nodes(p, f);
        return std::any_of(nodes.begin(), nodes.end(), [&](Id v) { return pinched.contains(v); });
    });
    return RewriteError{region, "result pinched"};
}

}  // namespace qel::facet
