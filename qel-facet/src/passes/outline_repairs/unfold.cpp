// The unfold pass. A fold is a place where a face loop runs along a straight
// edge, turns back by half a turn and runs back over part of the same line, so
// that the seam zigzags and covers a stretch twice. The first phase collects
// the folds of all loops on the unchanged model. The second takes them one by
// one as trials: split the long edge at the node where the loop turns back
// onto it, drop the doubled stretch from every loop that now runs over it forth
// and back, and keep the result only when every loop still closes and no edge
// that was sound before became unsound. A failed trial puts the faces' loops
// and the split edge's vertex-pair entry back; the straight edges it made stay
// in the edge table, unused.
#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/passes/loop_cleanup.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"

namespace qel::facet {
namespace {

using step::Vec3;

struct Fold {
    Id fold_edge;
    Id fold_node;    // the end of fold_edge where the loop turns
    Id split_node;   // where fold_edge is split
    Id second_edge;
    Id third_edge;   // second_edge again in a fold of the second kind
    bool second_kind;
};

bool straight_edge(const Polyhedron& p, Id e) { return holds_alternative<step::Line>(qel::at(p.edges, e).curve); }

void loop_folds(const Polyhedron& p, const step::Face& face, const step::Loop& loop, double tol,
                std::vector<Fold>& out) {
    const std::size_t n = loop.size();
    if (n <= 3) return;
    const bool planar = std::holds_alternative<step::Plane>(face.surface) && n != 4;
    const std::vector<Id> nodes = loop_nodes(p.edges, loop);
    for (std::size_t i = 0; i < n; ++i) {
        const Id e0 = loop[i].edge, e1 = loop[(i + 1) % n].edge, e2 = loop[(i + 2) % n].edge;
        const Id N0 = nodes[i], N1 = nodes[(i + 1) % n], N2 = nodes[(i + 2) % n], N3 = nodes[(i + 3) % n];
        if (!straight_edge(p, e0) || !straight_edge(p, e1) || !straight_edge(p, e2) || N0 == N3) continue;
        const Vec3& P0 = qel::at(p.vertices, N0);
        const Vec3 d = step::sub(qel::at(p.vertices, N1), P0);
        const double len2 = std::max(step::dot(d, d), 1e-300);
        const Vec3 r2 = step::sub(qel::at(p.vertices, N2), P0);
        const Vec3 r3 = step::sub(qel::at(p.vertices, N3), P0);
        const double t2 = step::dot(r2, d) / len2, t3 = step::dot(r3, d) / len2;
        const double h2 = step::norm(step::sub(r2, step::scale(d, t2)));
        const double h3 = step::norm(step::sub(r3, step::scale(d, t3)));
        if (planar && t3 > 0 && t3 < 1 && h3 < 0.1 * tol && t2 > 1 && h2 < 0.1 * tol)
            out.push_back({e0, N1, N3, e1, e2, false});
        if (t2 > 0 && t2 < 1 && h2 < 0.5 * tol && t3 > 1 && h3 < tol) out.push_back({e0, N1, N2, e1, e1, true});
    }
}

// The live faces using the edge, ascending, each once.
std::set<Id> faces_of(const Polyhedron& p, const EdgeFaces& incidence, Id e) {
    std::set<Id> out;
    if (const auto it = incidence.find(e); it != incidence.end())
        for (const FaceUse& u : it->second)
            if (qel::at(p.faces, u.face)) out.insert(u.face);
    return out;
}

bool unsound(const EdgeFaces& incidence, Id e) {
    const auto it = incidence.find(e);
    if (it == incidence.end()) return false;
    return it->second.size() != 2 || it->second[0].forward == it->second[1].forward;
}

bool loops_close(const Polyhedron& p, const step::Face& face) {
    for (const auto& loop : face.loops)
        for (std::size_t k = 0; k < loop.size(); ++k) {
            const step::EdgeUse& u = loop[k];
            const step::EdgeUse& next = loop[(k + 1) % loop.size()];
            if (step::use_end(qel::at(p.edges, u.edge), u) != step::use_start(qel::at(p.edges, next.edge), next))
                return false;
        }
    return true;
}

bool stale(const Polyhedron& p, const EdgeFaces& incidence, const Fold& fold) {
    const std::set<Id> fold_faces = faces_of(p, incidence, fold.fold_edge);
    const std::set<Id> second_faces = faces_of(p, incidence, fold.second_edge);
    if (fold_faces.empty() || second_faces.empty() || faces_of(p, incidence, fold.third_edge).empty()) return true;
    const step::Edge& e = qel::at(p.edges, fold.fold_edge);
    if (!holds_alternative<step::Line>(e.curve)) return true;
    if (fold.fold_node != e.a && fold.fold_node != e.b) return true;
    if (fold.split_node == e.a || fold.split_node == e.b) return true;
    if (fold.second_kind &&
        std::none_of(fold_faces.begin(), fold_faces.end(), [&](Id f) { return second_faces.contains(f); }))
        return true;
    for (const Id f : fold_faces)
        for (const auto& loop : p.faces[f]->loops)
            if (loop.size() <= 3 && std::any_of(loop.begin(), loop.end(), [&](const step::EdgeUse& u) {
                    return u.edge == fold.fold_edge;
                }))
                return true;
    return false;
}

struct Snapshot {
    Id face;
    std::vector<step::Loop> loops;
};

// One trial of a fold that passed the staleness tests.
void try_fold(Polyhedron& p, EdgeFaces& incidence, const Fold& fold) {
    std::set<Id> s = faces_of(p, incidence, fold.fold_edge);
    for (const Id e : {fold.second_edge, fold.third_edge}) {
        const std::set<Id> more = faces_of(p, incidence, e);
        s.insert(more.begin(), more.end());
    }
    std::vector<Snapshot> snapshots;
    std::set<Id> touched;
    for (const Id f : s) {
        snapshots.push_back({f, p.faces[f]->loops});
        for (const auto& loop : p.faces[f]->loops)
            for (const auto& use : loop) touched.insert(use.edge);
    }

    // Split the first use of the fold edge in every face of S.
    const step::Edge fold_edge = qel::at(p.edges, fold.fold_edge);
    for (const Id f : s) {
        for (std::size_t li = 0; li < p.faces[f]->loops.size(); ++li) {
            const step::Loop& loop = p.faces[f]->loops[li];
            const auto it = std::find_if(loop.begin(), loop.end(),
                                         [&](const step::EdgeUse& u) { return u.edge == fold.fold_edge; });
            if (it == loop.end()) continue;
            const std::size_t k = static_cast<std::size_t>(it - loop.begin());
            const Id start = step::use_start(fold_edge, *it), end = step::use_end(fold_edge, *it);
            const step::EdgeUse e1 = edge_between(p, start, fold.split_node);
            const step::EdgeUse e2 = edge_between(p, fold.split_node, end);
            step::Loop& target = face_mut(p, f).loops[li];
            target[k] = e1;
            target.insert(target.begin() + static_cast<std::ptrdiff_t>(k) + 1, e2);
            break;
        }
    }

    // Retire the split edge from the vertex-pair map.
    const PairKey key = pair_key(fold_edge.a, fold_edge.b);
    std::optional<Id> old_entry;
    if (const auto it = p.edge_map.find(key); it != p.edge_map.end()) old_entry = it->second;
    note_edge_key(p, key.lo, key.hi);
    p.edge_map.erase(key);

    const Id d = edge_between(p, fold.split_node, fold.fold_node).edge;
    std::set<Id> u = s;
    for (const Id f : faces_of(p, incidence, d))
        if (u.insert(f).second) snapshots.push_back({f, p.faces[f]->loops});
    std::sort(snapshots.begin() + static_cast<std::ptrdiff_t>(s.size()), snapshots.end(),
              [](const Snapshot& x, const Snapshot& y) { return x.face < y.face; });

    // Drop the doubled stretch.
    const std::vector<Id> dropped =
        d == fold.second_edge ? std::vector<Id>{fold.second_edge} : std::vector<Id>{d, fold.second_edge, fold.third_edge};
    const std::size_t need = d == fold.second_edge ? 2 : 1;
    const auto doubled = [&](const step::Loop& loop, Id e) {
        return static_cast<std::size_t>(
                   std::count_if(loop.begin(), loop.end(), [e](const step::EdgeUse& x) { return x.edge == e; })) >= need;
    };
    for (const Id f : u) {
        const bool affected = std::any_of(p.faces[f]->loops.begin(), p.faces[f]->loops.end(), [&](const step::Loop& l) {
            return std::any_of(dropped.begin(), dropped.end(), [&](Id e) { return doubled(l, e); });
        });
        if (!affected) continue;
        for (auto& loop : face_mut(p, f).loops) {
            std::vector<Id> gone;
            for (const Id e : dropped)
                if (doubled(loop, e)) gone.push_back(e);
            std::erase_if(loop, [&](const step::EdgeUse& x) {
                return std::find(gone.begin(), gone.end(), x.edge) != gone.end();
            });
        }
    }

    // Validate against the incidence as it was before the trial.
    touched.insert(dropped.begin(), dropped.end());
    for (const Id f : u)
        for (const auto& loop : p.faces[f]->loops)
            for (const auto& use : loop) touched.insert(use.edge);
    std::vector<Id> sound;
    for (const Id e : touched)
        if (!unsound(incidence, e)) sound.push_back(e);
    const std::vector<Id> u_list(u.begin(), u.end());
    const std::vector<Id> touched_list(touched.begin(), touched.end());
    refresh_edge_faces(p.faces, incidence, u_list, touched_list);
    bool holds = std::all_of(snapshots.begin(), snapshots.end(), [&](const Snapshot& snap) {
        const auto& slot = qel::at(p.faces, snap.face);
        return slot && loops_close(p, *slot);
    });
    holds = holds && std::none_of(sound.begin(), sound.end(), [&](Id e) { return unsound(incidence, e); });
    const bool trace = switch_on("QF_TRACE");
    if (holds) {
        if (trace)
            trace_out("  unfold: edge " + std::to_string(fold.fold_edge) + " at node " + std::to_string(fold.split_node) +
                      ", dropped " + id_list_text(dropped));
        return;
    }
    for (const Snapshot& snap : snapshots) face_mut(p, snap.face).loops = snap.loops;
    refresh_edge_faces(p.faces, incidence, u_list, touched_list);
    // The restored loops use the split edge again: the map names it again too.
    if (old_entry) {
        note_edge_key(p, key.lo, key.hi);
        p.edge_map.insert_or_assign(key, *old_entry);
    }
    if (trace)
        trace_out("  unfold: edge " + std::to_string(fold.fold_edge) + " at node " + std::to_string(fold.split_node) +
                  " rolled back (a loop or edge broke)");
}

}  // namespace

void unfold(Polyhedron& p, double tol) {
    std::vector<Fold> folds;
    for (const auto& slot : p.faces)
        if (slot)
            for (const auto& loop : slot->loops) loop_folds(p, *slot, loop, tol, folds);
    if (folds.empty()) return;
    EdgeFaces incidence = edge_faces(p.faces);
    for (const Fold& fold : folds)
        if (!stale(p, incidence, fold)) try_fold(p, incidence, fold);
}

}  // namespace qel::facet
