// Arc/line doubling. A face outline can run along an arc to a node and then
// straight back to a node lying on that arc: a zero-width spike between the
// arc and the straight edge. The arc is split at the far node, and the arc
// piece and the straight edge, which now join the same two nodes, leave both
// faces that used them. A split is kept unless it turns the sound neighbour
// suspect; every (arc, line) pair is tried once per call.
#include <algorithm>
#include <set>
#include <variant>

#include "qel/core/fault.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/step_face_validity.hpp"
#include "qel/facet/passes/outline_repairs.hpp"
#include "qel/facet/polyhedron_split.hpp"

namespace qel::facet {

namespace {

struct ArcLine {
    Id arc = 0;
    Id line = 0;
    Id s = 0;      // the vertex they share
    Id far = 0;    // the line's other end, near the arc's circle
    Id other = 0;  // the face across the arc
};

std::vector<Id> use_faces(const FaceUses& uses) {
    std::vector<Id> out;
    for (const FaceUse& u : uses) out.push_back(u.face);
    std::sort(out.begin(), out.end());
    return out;
}

// Whether (a, b) is an arc with a straight edge back to a node on its circle,
// both bounding the same two faces.
std::optional<ArcLine> arc_line(const Polyhedron& p, Id face, const EdgeFaces& incidence, Id a, Id b, double tol) {
    const step::Edge& ea = qel::at(p.edges, a);
    const step::Edge& eb = qel::at(p.edges, b);
    const auto* arc = get_if<step::Arc>(&ea.curve);
    if (!arc || !holds_alternative<step::Line>(eb.curve)) return std::nullopt;
    Id s = 0, far = 0;
    if (eb.a == ea.a || eb.a == ea.b) {
        s = eb.a, far = eb.b;
    } else if (eb.b == ea.a || eb.b == ea.b) {
        s = eb.b, far = eb.a;
    } else {
        return std::nullopt;
    }
    if (!(circle_distance(qel::at(p.vertices, far), arc->center, arc->axis, arc->r) < tol)) return std::nullopt;
    const std::vector<Id> fa = use_faces(edge_uses(incidence, a));
    if (fa.size() != 2 || fa != use_faces(edge_uses(incidence, b))) return std::nullopt;
    // An arc both of whose uses are the face's own (a seam) is left alone.
    const auto other = std::find_if(fa.begin(), fa.end(), [&](Id f) { return f != face; });
    if (other == fa.end() || std::count(fa.begin(), fa.end(), face) != 1) return std::nullopt;
    return ArcLine{a, b, s, far, *other};
}

// Drops from each loop of face f the first consecutive pair of uses on edges x
// and y (either order, the last use paired with the first).
void drop_pair(Polyhedron& p, Id f, Id x, Id y) {
    for (step::Loop& loop : face_mut(p, f).loops) {
        const std::size_t n = loop.size();
        if (n < 2) continue;
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t j = (i + 1) % n;
            const Id ei = loop[i].edge, ej = loop[j].edge;
            if (!((ei == x && ej == y) || (ei == y && ej == x))) continue;
            loop.erase(loop.begin() + static_cast<std::ptrdiff_t>(std::max(i, j)));
            loop.erase(loop.begin() + static_cast<std::ptrdiff_t>(std::min(i, j)));
            break;
        }
    }
}

}  // namespace

std::uint64_t split_arcs_at_nodes(Polyhedron& p, Id face, double tol) {
    (void)qel::at(p.faces, face);
    RepairIncidence incidence(p);
    return split_arcs_at_nodes(p, face, tol, incidence);
}

std::uint64_t split_arcs_at_nodes(Polyhedron& p, Id face, double tol, RepairIncidence& shared) {
    (void)qel::at(p.faces, face);
    std::uint64_t kept = 0;
    std::set<std::pair<Id, Id>> tried;
    for (;;) {
        if (!face_valid(p, face, tol)) return kept;
        const EdgeFaces& incidence = shared.map();
        std::optional<ArcLine> pick;
        for (const step::Loop& loop : p.faces[face]->loops) {
            for (std::size_t i = 0; i < loop.size() && !pick; ++i) {
                const Id u = loop[i].edge, w = loop[(i + 1) % loop.size()].edge;
                for (const auto& [a, b] : {std::pair{u, w}, std::pair{w, u}}) {
                    if (tried.contains({a, b})) continue;
                    if ((pick = arc_line(p, face, incidence, a, b, tol))) break;
                }
            }
            if (pick) break;
        }
        if (!pick) return kept;
        tried.insert({pick->arc, pick->line});
        const bool other_was_suspect = face_valid(p, pick->other, tol);
        begin(p);
        const Id first_piece = p.edges.size();
        const bool s_first = p.edges[pick->arc].a == pick->s;
        if (!split_arc_edge(p, pick->arc, pick->far, shared.users(pick->arc))) {
            rollback(p);
            continue;
        }
        const Id piece = s_first ? first_piece : first_piece + 1;
        drop_pair(p, face, piece, pick->line);
        drop_pair(p, pick->other, piece, pick->line);
        if (!face_valid(p, pick->other, tol) || other_was_suspect) {
            shared.take_changes(p);
            commit(p);
            ++kept;
        } else {
            rollback(p);
        }
    }
}

}  // namespace qel::facet
