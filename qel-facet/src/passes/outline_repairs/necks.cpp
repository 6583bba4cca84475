// Necks: a node of a face outline within tol of another stretch of the outline
// (or of another loop) without being near it along the outline. The search
// sweeps the nodes along the axis on which the outline extends farthest and
// tests each against the boxes of the edges whose slab it meets; the repair
// welds the node onto the nearer end of its edge, or splits the edge at the
// node, and keeps the edit only when fewer faces around are suspect and no
// more loops around pass one node twice.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <variant>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/numerics.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/loop_validity.hpp"
#include "qel/facet/geometry/step_face_validity.hpp"
#include "qel/facet/passes/outline_repairs.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/polyhedron_split.hpp"
#include "qel/step/bspline.hpp"

namespace qel::facet {

namespace {

using step::Vec3;

constexpr double kAlongLoop = 3.0;     // a node nearer than this x tol along the loop is no neck
constexpr int kSplineSamples = 32;     // a spline is measured at k/32, k = 0..32
// Edits that were rolled back count towards this limit as well as those kept.
constexpr std::size_t kAttempts = 4;   // necks tried per unneck call

// One edge use of the outline, found again as loops[loop][pos]. The box is stored without tol; the
// sweep adds the tolerance when it compares.
struct EdgeBox {
    std::size_t loop = 0;
    std::size_t pos = 0;
    Id edge = 0;
    Vec3 lo{};
    Vec3 hi{};
};

// pos is the node's index in its loop and also the index of the use that leaves it, so the use at
// pos runs from node pos to node pos + 1, wrapping at the end.
struct NodeEntry {
    std::size_t loop = 0;
    std::size_t pos = 0;
    Id vertex = 0;
};

// box points into the vector of boxes built by neck_candidates, so that vector must not grow or be
// reordered while a Found is alive.
struct Found {
    double distance = 0;
    NodeEntry node;
    const EdgeBox* box = nullptr;
};

// fmin and fmax pass over a NaN argument, so a NaN coordinate leaves the bound as it was.
void widen(Vec3& lo, Vec3& hi, const Vec3& x) {
    for (int k = 0; k < 3; ++k) {
        lo[k] = std::fmin(lo[k], x[k]);
        hi[k] = std::fmax(hi[k], x[k]);
    }
}

EdgeBox edge_box(const Polyhedron& p, std::size_t loop, std::size_t pos, Id e) {
    const step::Edge& edge = qel::at(p.edges, e);
    constexpr double inf = std::numeric_limits<double>::infinity();
    // The box starts inside out, so the first point widened into it sets both corners.
    EdgeBox box{loop, pos, e, {inf, inf, inf}, {-inf, -inf, -inf}};
    widen(box.lo, box.hi, qel::at(p.vertices, edge.a));
    widen(box.lo, box.hi, qel::at(p.vertices, edge.b));
    // A cube of half side r about the centre holds the circle whatever way its axis points. For a
    // short arc it is far too large, which costs only an extra distance measurement, since the box
    // is just a first filter.
    const auto round = [&](const Vec3& c, double r) {
        widen(box.lo, box.hi, {c[0] - r, c[1] - r, c[2] - r});
        widen(box.lo, box.hi, {c[0] + r, c[1] + r, c[2] + r});
    };
    if (const auto* c = get_if<step::Circle>(&edge.curve)) round(c->center, c->r);
    if (const auto* a = get_if<step::Arc>(&edge.curve)) round(a->center, a->r);
    return box;
}

// The order of the result: distance, then the node's loop, then pairs within
// one loop before pairs across loops, then positions.
bool candidate_before(const Found& x, const Found& y) {
    // std::sort keeps no order among equals, so the comparison goes on down to the positions. That
    // makes the first candidate, the one unneck tries, the same on every run.
    if (const auto c = total_cmp(x.distance, y.distance); c != 0) return c < 0;
    if (x.node.loop != y.node.loop) return x.node.loop < y.node.loop;
    const bool xs = x.box->loop == x.node.loop, ys = y.box->loop == y.node.loop;
    if (xs != ys) return xs;
    if (!xs && x.box->loop != y.box->loop) return x.box->loop < y.box->loop;
    if (x.node.pos != y.node.pos) return x.node.pos < y.node.pos;
    return x.box->pos < y.box->pos;
}

// How often the loops of the faces at the nodes pass a node a second time:
// splitting an edge at a node of its own loop pinches that loop there.
std::size_t nodes_passed_twice(const Polyhedron& p, const RepairIncidence& incidence, const std::vector<Id>& nodes) {
    std::size_t n = 0;
    for (const Id f : incidence.faces_at_nodes(p, nodes))
        if (const auto& slot = qel::at(p.faces, f)) n += repeated_nodes(p.edges, slot->loops).size();
    return n;
}

std::string weld_text(std::optional<Id> v) { return v ? "Some(" + std::to_string(*v) + ")" : "None"; }

}  // namespace

// Distance from q to the stretch of the edge between its ends, or nothing when the edge cannot be
// measured; neck_candidates then drops the pair.
std::optional<double> on_edge_span(const Polyhedron& p, Id e, const Vec3& q) {
    const step::Edge& edge = qel::at(p.edges, e);
    const Vec3& a = qel::at(p.vertices, edge.a);
    const Vec3& b = qel::at(p.vertices, edge.b);
    if (holds_alternative<step::Line>(edge.curve)) {
        return step::segment_distance(q, a, b);
    }
    if (const auto* arc = get_if<step::Arc>(&edge.curve)) {
        // The angle of q about the arc's axis, counted from ref_dir, decides what is nearest. With
        // a sweep of 1.5, a point at angle 1.0 is measured to the circle, while one at 2.0 lies
        // past the arc and is measured to the nearer end.
        const double angle = angle_about(arc->axis, arc->ref_dir, in_plane_direction(step::sub(q, arc->center), arc->axis));
        if (angle <= arc->sweep) return circle_distance(q, arc->center, arc->axis, arc->r);
        return std::min(step::norm(step::sub(q, a)), step::norm(step::sub(q, b)));
    }
    if (holds_alternative<step::Spline>(edge.curve)) {
        // The smallest distance to a sampled point stands for the distance to the curve, so it can
        // come out too large between samples but not too small. Parameters that yield no point are
        // skipped, and if none yields one the result is empty.
        std::optional<double> best;
        for (int k = 0; k <= kSplineSamples; ++k) {
            const auto x = step::spline_point(edge.curve, static_cast<double>(k) / kSplineSamples);
            if (!x) continue;
            const double d = step::norm(step::sub(q, *x));
            if (!best || d < *best) best = d;
        }
        return best;
    }
    return std::nullopt;  // a full circle is never measured
}

// Returns the pairs nearest first, leaving out those in tried. The face must still exist; a
// removed one is a fault.
std::vector<NeckCandidate> neck_candidates(const Polyhedron& p, Id face, double tol, const NodeEdgePairs& tried) {
    const auto& slot = qel::at(p.faces, face);
    if (!slot) fault("neck_candidates on a removed face");
    const auto& loops = slot->loops;

    std::vector<EdgeBox> boxes;
    std::vector<NodeEntry> nodes;
    std::vector<std::vector<double>> path(loops.size());
    for (std::size_t l = 0; l < loops.size(); ++l) {
        const std::vector<Id> ids = loop_nodes(p.edges, loops[l]);
        const std::size_t n = ids.size();
        // path[l][i] is the length from node 0 to node i, measured along straight chords even
        // where edges are curved, and the extra last entry is the whole way round. A square of
        // side 2 gives 0, 2, 4, 6, 8.
        path[l].assign(n + 1, 0.0);
        for (std::size_t i = 0; i < n; ++i) {
            boxes.push_back(edge_box(p, l, i, loops[l][i].edge));
            nodes.push_back({l, i, ids[i]});
            path[l][i + 1] = path[l][i] + step::norm(step::sub(qel::at(p.vertices, ids[(i + 1) % n]),
                                                               qel::at(p.vertices, ids[i])));
        }
    }
    if (boxes.empty()) return {};

    Vec3 lo = boxes[0].lo, hi = boxes[0].hi;
    for (const EdgeBox& b : boxes) widen(lo, hi, b.lo), widen(lo, hi, b.hi);
    // On equal extents the later axis wins: 5, 5, 1 picks axis 1.
    int axis = 0;
    for (int k = 1; k < 3; ++k)
        if (hi[k] - lo[k] >= hi[axis] - lo[axis]) axis = k;

    // Indices are sorted instead of the boxes, which stay in place for the pointers kept in Found.
    std::vector<std::size_t> order(boxes.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t x, std::size_t y) { return total_less(boxes[x].lo[axis], boxes[y].lo[axis]); });
    const auto coord = [&](const NodeEntry& e) { return qel::at(p.vertices, e.vertex)[static_cast<std::size_t>(axis)]; };
    std::stable_sort(nodes.begin(), nodes.end(),
                     [&](const NodeEntry& x, const NodeEntry& y) { return total_less(coord(x), coord(y)); });

    std::vector<Found> found;
    std::vector<std::size_t> active;
    // Nodes come in ascending order along the axis, so the cursor only moves forward: a box joins
    // active once its low side is within tol of the node.
    std::size_t cursor = 0;
    for (const NodeEntry& node : nodes) {
        const Vec3& q = qel::at(p.vertices, node.vertex);
        while (cursor < order.size() && boxes[order[cursor]].lo[axis] <= q[axis] + tol) active.push_back(order[cursor++]);
        // A box left behind by this node is behind all later ones too, so it can go for good.
        std::erase_if(active, [&](std::size_t b) { return boxes[b].hi[axis] < q[axis] - tol; });
        for (const std::size_t bi : active) {
            const EdgeBox& box = boxes[bi];
            bool inside = true;
            for (int k = 0; k < 3; ++k) inside = inside && box.lo[k] - tol <= q[k] && q[k] <= box.hi[k] + tol;
            if (!inside) continue;
            const step::Edge& edge = p.edges[box.edge];
            // A node lies at distance zero from the edges it ends, which is no neck.
            if (node.vertex == edge.a || node.vertex == edge.b) continue;
            if (tried.contains({node.vertex, box.edge})) continue;
            if (box.loop == node.loop) {
                const std::vector<double>& s = path[node.loop];
                const std::size_t n = loops[node.loop].size(), i = node.pos, j = box.pos, j1 = (j + 1) % n;
                // d1 runs forward from the node to the start of the edge, d2 forward from the
                // edge's end back to the node, both wrapping past node 0. On the square of side 2,
                // node 0 and the edge from node 1 to node 2 give d1 = 2 and d2 = 8 - 4 + 0 = 4;
                // with tol 0.5 the limit is 1.5, so the pair stays.
                const double d1 = i <= j ? s[j] - s[i] : s[n] - s[i] + s[j];
                const double d2 = i < j1 ? s[n] - s[j1] + s[i] : s[i] - s[j1];
                if (std::min(d1, d2) < kAlongLoop * tol) continue;
            }
            const std::optional<double> d = on_edge_span(p, box.edge, q);
            if (d && *d < tol) found.push_back({*d, node, &box});
        }
    }
    std::sort(found.begin(), found.end(), candidate_before);
    std::vector<NeckCandidate> out;
    for (const Found& f : found) out.push_back({f.distance, f.node.vertex, f.box->edge});
    return out;
}

// For a single call; the incidence is built here and thrown away. Callers with many faces can pass
// their own to the other overload, which keeps it up to date.
std::uint64_t unneck(Polyhedron& p, Id face, double tol) {
    (void)qel::at(p.faces, face);
    RepairIncidence incidence(p);
    return unneck(p, face, tol, incidence);
}

// Returns the number of edits kept. Candidates are searched afresh each round, because a kept edit
// changes the nodes and edges of the outline.
std::uint64_t unneck(Polyhedron& p, Id face, double tol, RepairIncidence& incidence) {
    (void)qel::at(p.faces, face);
    std::uint64_t kept = 0;
    NodeEdgePairs tried;
    for (;;) {
        if (!p.faces[face] || !face_valid(p, face, tol)) return kept;
        const std::vector<NeckCandidate> candidates = neck_candidates(p, face, tol, tried);
        if (candidates.empty()) return kept;
        const Id n = candidates[0].node, e = candidates[0].edge;
        // Recorded before the trial, so a pair that is rolled back is not picked again and each
        // round uses up one attempt.
        tried.insert({n, e});
        // A copy, because the curve is still read for the trace after the edit has changed the
        // edges.
        const step::Edge edge = qel::at(p.edges, e);
        const Id a = edge.a, b = edge.b;

        // The set is fixed before the edit, so the counts before and after cover the same faces.
        const FaceSet around = incidence.faces_at_nodes(p, {n, a, b});
        const std::uint64_t before = count_suspect_faces(p, around, tol);
        const std::size_t twice_before = nodes_passed_twice(p, incidence, {n, a, b});

        // From here each path must reach either commit or rollback below.
        begin(p);
        const Journal* outer = p.journal.get();
        const std::size_t faces_at_begin = p.faces.size();
        const Vec3& q = qel::at(p.vertices, n);
        const double da = step::norm(step::sub(q, qel::at(p.vertices, a)));
        const double db = step::norm(step::sub(q, qel::at(p.vertices, b)));
        // With tol 0.1, da 0.08 and db 0.05 the target is b; on a tie it is a. If neither end is
        // within tol, the target stays empty and the edge is split.
        std::optional<Id> target;
        if (da < tol)
            target = db < tol && total_less(db, da) ? b : a;
        else if (db < tol)
            target = b;
        bool done = false;
        if (target) {
            done = dissolve_node_near(p, edge_between(p, *target, n).edge, *target, incidence, outer);
        } else if (holds_alternative<step::Line>(edge.curve)) {
            split_edge(p, e, n, incidence.users(e));
            done = true;
        } else {
            done = split_arc_edge(p, e, n, incidence.users(e));
        }
        bool ok = done;
        if (ok) {
            const TrialView view(incidence, p, outer);
            ok = view.no_bad_edges() && nodes_passed_twice(p, incidence, {n, a, b}) <= twice_before;
        }
        if (ok) {
            // Faces added by the edit count against it, and a tie is not enough: 2 suspects
            // before, then 1 around plus 1 new, is rolled back. With none before, nothing can be
            // kept.
            ok = count_suspect_faces(p, around, tol) + count_new_suspects(p, faces_at_begin, tol) < before;
        }
        if (switch_on("QF_TRACE"))
            trace_out("unneck face " + std::to_string(face) + ": node " + std::to_string(n) + " to edge " +
                      std::to_string(e) + " (" + (holds_alternative<step::Line>(edge.curve) ? "true" : "false") +
                      ", weld " + weld_text(target) + "): done " + (done ? "true" : "false") + " ok " +
                      (ok ? "true" : "false"));
        if (ok) {
            // The incidence takes over the edit while the journal is still open, and only for a
            // kept edit; after a rollback it needs no update.
            incidence.take_changes(p);
            commit(p);
            ++kept;
        } else {
            rollback(p);
        }
        if (tried.size() >= kAttempts) return kept;
    }
}

}  // namespace qel::facet
