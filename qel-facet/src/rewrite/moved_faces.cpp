#include "qel/core/sorting.hpp"
#include "qel/facet/rewrite/moved_faces.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/parallel/parallel.hpp"
#include "qel/facet/polyhedron_queries.hpp"

namespace qel::facet {

using namespace qel::step;

namespace {

bool is_line(const Polyhedron& p, Id e) { return holds_alternative<Line>(qel::at(p.edges, e).curve); }

// m - o and t - o folded into the plane: does the loop double back at o along a
// short leg in [0.01 tol, tol)?
bool doubles_back(const Vec3& m, const Vec3& o, const Vec3& t, const Vec3& n, double tol) {
    const Vec3 l1 = sub(m, o);
    const Vec3 l2 = sub(t, o);
    const Vec3 p1 = sub(l1, scale(n, dot(l1, n)));
    const Vec3 p2 = sub(l2, scale(n, dot(l2, n)));
    const bool first_short = norm(p1) < norm(p2);
    const Vec3& shorter = first_short ? p1 : p2;
    const Vec3& longer = first_short ? p2 : p1;
    const double s = std::min(norm(p1), norm(p2));
    return s >= 0.01 * tol && s < tol && dot(p1, p2) > 0 && norm(cross(shorter, longer)) / norm(longer) < 0.01 * tol;
}

}  // namespace

bool is_new_node(const Points& begin, Id v) { return v >= begin.size(); }

bool has_moved(const Polyhedron& p, const Points& begin, Id v) {
    if (is_new_node(begin, v)) return false;
    const Vec3& now = qel::at(p.vertices, v);
    const Vec3& then = begin[v];
    // Exact comparison; a NaN on either side counts as a difference.
    return !(now[0] == then[0] && now[1] == then[1] && now[2] == then[2]);
}

namespace {

// Per vertex: whether it is new or has moved since begin. An edit moves a few
// nodes of a large solid: the tables are compared a block at a time without
// branches, and only a block that differs is read vertex by vertex. A large
// table is compared in stretches on the workers, each listing its moved
// vertices, which are then marked here.
std::vector<bool> changed_nodes(const Polyhedron& p, const Points& begin, bool* any_old_moved = nullptr) {
    constexpr std::size_t kBlock = 64;
    constexpr std::size_t kStretch = kBlock << 8;    // vertices compared by one job
    constexpr std::size_t kWorkerFrom = 4 * kStretch;  // tables this long are compared on the workers
    const std::size_t n = p.vertices.size();
    const std::size_t old = std::min(n, begin.size());
    const auto moved_in = [&](std::size_t from_v, std::size_t to_v) {
        std::vector<Id> out;
        for (std::size_t from = from_v; from < to_v; from += kBlock) {
            const std::size_t to = std::min(to_v, from + kBlock);
            bool differs = false;
            for (std::size_t v = from; v < to; ++v) {
                const Vec3& now = p.vertices[v];
                const Vec3& then = begin[v];
                // Unequal as has_moved counts it: a NaN on either side differs.
                differs |= (now[0] != then[0]) | (now[1] != then[1]) | (now[2] != then[2]);
            }
            if (differs)
                for (std::size_t v = from; v < to; ++v)
                    if (has_moved(p, begin, v)) out.push_back(v);
        }
        return out;
    };
    std::vector<bool> marked(n);
    const auto mark = [&](const std::vector<Id>& moved) {
        for (const Id v : moved) marked[v] = true;
        if (!moved.empty() && any_old_moved) *any_old_moved = true;
    };
    if (old < kWorkerFrom)
        mark(moved_in(0, old));
    else
        for (const std::vector<Id>& part : parallel_stretches(old, kStretch, moved_in)) mark(part);
    for (std::size_t v = old; v < n; ++v) marked[v] = true;
    return marked;
}

bool touches(const Polyhedron& p, const Face& face, const std::vector<bool>& marked) {
    for (const Loop& loop : face.loops)
        for (const EdgeUse& u : loop) {
            const Edge& e = qel::at(p.edges, u.edge);
            if (qel::at(marked, e.a) || qel::at(marked, e.b)) return true;
        }
    return false;
}

}  // namespace

NodeChanges::NodeChanges(const Polyhedron& p, const Points& begin)
    : old_(std::min(p.vertices.size(), begin.size())) {
    marked_ = changed_nodes(p, begin, &any_old_moved_);
}

NodeChanges::NodeChanges(const Polyhedron& p, const Points& begin, const std::vector<Id>& written)
    : marked_(p.vertices.size()), old_(std::min(p.vertices.size(), begin.size())) {
    for (std::size_t v = old_; v < marked_.size(); ++v) marked_[v] = true;
    for (const Id v : written)
        if (v < old_ && has_moved(p, begin, v)) {
            marked_[v] = true;
            any_old_moved_ = true;
        }
}

std::vector<Id> moved_faces(const Polyhedron& p, const Points& begin) {
    const std::vector<bool> marked = changed_nodes(p, begin);
    std::vector<Id> out;
    for (Id f = 0; f < p.faces.size(); ++f)
        if (p.faces[f] && touches(p, *p.faces[f], marked)) out.push_back(f);
    return out;
}

std::vector<Id> moved_faces(const Polyhedron& p, const Points& begin, const EdgeFaces& incidence) {
    return moved_faces(p, begin, NodeChanges(p, begin), incidence);
}

std::vector<Id> moved_faces(const Polyhedron& p, const Points& begin, const NodeChanges& nodes,
                            const EdgeFaces& incidence) {
    const Journal* j = p.journal.get();
    if (!j) fault("no journal");
    // Per edge: whether an end is new or moved. The edge table is read once;
    // the loops of the changed faces, a plate's side with hundreds of holes
    // among them, are then read use by use against these flags alone.
    // With no old node moved, an edge with a new end is new or one the edit
    // changed, which the journal saved: only those edges are read.
    std::vector<bool> hot(p.edges.size());
    std::vector<Id> hot_ids;
    const auto mark = [&](Id e) {
        const Edge& edge = p.edges[e];
        if (!hot[e] && (nodes.changed(edge.a) || nodes.changed(edge.b))) {
            hot[e] = true;
            hot_ids.push_back(e);
        }
    };
    if (nodes.any_old_moved()) {
        for (Id e = 0; e < p.edges.size(); ++e) mark(e);
    } else {
        for (const auto& entry : j->saved_edges)
            if (entry.first < p.edges.size()) mark(entry.first);
        for (Id e = j->edge_count; e < p.edges.size(); ++e) mark(e);
    }
    const bool any = !hot_ids.empty();
    std::vector<Id> out;
    if (any) {
        const auto touches_hot = [&](const Face& face) {
            for (const Loop& loop : face.loops)
                for (const EdgeUse& u : loop)
                    if (qel::at(hot, u.edge)) return true;
            return false;
        };
        const auto changed = [&](Id f) { return f >= j->face_count || face_saved(*j, f); };
        for (const auto& entry : j->saved_faces)
            if (is_live_face(p, entry.first) && touches_hot(*p.faces[entry.first])) out.push_back(entry.first);
        // A face the journal keeps by loops: its replaced loops are read; its
        // other loops are as at begin, and are found through the incidence below.
        for (const auto& [f, records] : j->saved_loops) {
            const Face& face = *qel::at(p.faces, f);
            if (std::any_of(records.begin(), records.end(), [&](const auto& r) {
                    return std::any_of(face.loops[r.first].begin(), face.loops[r.first].end(),
                                       [&](const EdgeUse& u) { return qel::at(hot, u.edge); });
                }))
                out.push_back(f);
        }
        // The uses of e by f's replaced loops at begin, which the incidence
        // still lists; a further use lies on a loop kept as it was.
        const auto uses_in_records = [&](Id f, Id e) {
            std::size_t n = 0;
            for (const auto& record : j->saved_loops.at(f))
                for (const EdgeUse& u : record.second) n += u.edge == e;
            return n;
        };
        for (Id f = j->face_count; f < p.faces.size(); ++f)
            if (p.faces[f] && touches_hot(*p.faces[f])) out.push_back(f);
        // A face the edit left alone uses the edges it used at begin, as the
        // incidence lists them; the edges' ends are read as they are now.
        for (const Id e : hot_ids) {
            const auto it = incidence.find(e);
            if (it == incidence.end()) continue;
            for (const FaceUse& u : it->second) {
                if (!changed(u.face) && is_live_face(p, u.face)) out.push_back(u.face);
                if (j->saved_loops.contains(u.face) &&
                    static_cast<std::size_t>(std::count_if(it->second.begin(), it->second.end(),
                                                           [&](const FaceUse& x) { return x.face == u.face; })) >
                        uses_in_records(u.face, e))
                    out.push_back(u.face);
            }
        }
        sort_distinct(out);
    }
    if (switch_on_once("QF_JOURNAL_CHECK") && out != moved_faces(p, begin)) fault("moved faces differ from a full scan");
    return out;
}

std::vector<CollapseCandidate> collapse_candidates(const Polyhedron& p, const Points& begin,
                                                   const std::vector<Id>& faces, double tol) {
    return collapse_candidates(p, begin, NodeChanges(p, begin), faces, tol);
}

std::vector<CollapseCandidate> collapse_candidates(const Polyhedron& p, const Points& begin, const NodeChanges& nodes,
                                                   const std::vector<Id>& faces, double tol) {
    // Both kinds need a moved old node.
    if (!nodes.any_old_moved()) return {};
    const bool trace = switch_on("QF_TRACE");
    std::vector<CollapseCandidate> out;
    const auto old_and_moved = [&](Id v) { return nodes.old_moved(v); };

    // Per loop, in the order both passes walk them: whether an old node of it moved.
    std::vector<bool> loop_moved;
    for (const Id f : faces) {
        const auto& slot = qel::at(p.faces, f);
        if (!slot) continue;
        for (const Loop& loop : slot->loops) {
            loop_moved.push_back(false);
            for (const EdgeUse& u : loop) {
                const Edge& e = qel::at(p.edges, u.edge);
                if (!old_and_moved(e.a) && !old_and_moved(e.b)) continue;
                loop_moved.back() = true;
                if (is_new_node(begin, e.a) || is_new_node(begin, e.b)) continue;
                const double now = distance(qel::at(p.vertices, e.a), qel::at(p.vertices, e.b));
                const double then = distance(qel::at(begin, e.a), qel::at(begin, e.b));
                if (!(now < 0.03 * tol && then >= 0.03 * tol)) continue;
                if (trace) trace_out("  zero-length: " + std::to_string(e.a) + "-" + std::to_string(e.b));
                out.push_back({u.edge, {e.a, e.b, e.b}});
            }
        }
    }

    std::size_t loop_index = 0;
    for (const Id f : faces) {
        const auto& slot = qel::at(p.faces, f);
        if (!slot) continue;
        const auto* plane = std::get_if<Plane>(&slot->surface);
        if (!plane) {
            loop_index += slot->loops.size();
            continue;
        }
        for (const Loop& loop : slot->loops) {
            const std::size_t k = loop.size();
            // A reversal needs a moved old node, and every node of the loop
            // ends one of its edges: most loops of a large face have none.
            const bool moved_here = loop_moved[loop_index++];
            if (k == 0 || !moved_here) continue;
            const std::vector<Id> node = loop_nodes(p.edges, loop);
            for (std::size_t i = 0; i < k; ++i) {
                const std::size_t ip = (i + k - 1) % k;
                const Id m = node[ip], o = node[i], t = node[(i + 1) % k];
                const Id e1 = loop[ip].edge, e2 = loop[i].edge;
                if (!is_line(p, e1) || !is_line(p, e2)) continue;
                if (is_new_node(begin, m) || is_new_node(begin, o) || is_new_node(begin, t)) continue;
                if (!old_and_moved(m) && !old_and_moved(o) && !old_and_moved(t)) continue;
                const Vec3 &pm = qel::at(p.vertices, m), &po = qel::at(p.vertices, o), &pt = qel::at(p.vertices, t);
                if (!doubles_back(pm, po, pt, plane->normal, tol)) continue;
                if (doubles_back(begin[m], begin[o], begin[t], plane->normal, tol)) continue;
                const double l1 = distance(pm, po), l2 = distance(pt, po);
                const Id edge = l1 < l2 ? e1 : e2;
                if (trace) {
                    std::string line = "  reversal: face " + std::to_string(f) + " at node " + std::to_string(o) + " (" +
                                       std::to_string(m) + ", " + std::to_string(t) + ") legs ";
                    append_fixed(line, l1 * 10, 2);
                    line += " ";
                    append_fixed(line, l2 * 10, 2);
                    trace_out(line + " mm");
                }
                out.push_back({edge, {m, o, t}});
            }
        }
    }
    return out;
}

}  // namespace qel::facet
