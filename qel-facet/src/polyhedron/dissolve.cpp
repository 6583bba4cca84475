/*
 * Collapses a straight edge onto one of its ends: the other edges at the vanishing end are moved
 * to the kept end, and the collapsed edge is taken out of the face loops. One function does the
 * work on a given list of faces, and two wrappers collect that list, from the whole model or by
 * spreading out from the edge. Every refusal comes before the first change, so a false result
 * leaves the model untouched. Map keys, edges and faces are noted or saved before they change.
 */
#include <algorithm>
#include <set>

#include "polyhedron/ids.hpp"
#include "qel/facet/polyhedron_split.hpp"

namespace qel::facet {

namespace {

bool loop_uses(const step::Loop& loop, Id e) {
    return std::any_of(loop.begin(), loop.end(), [e](const step::EdgeUse& u) { return u.edge == e; });
}

bool face_uses(const step::Face& face, Id e) {
    return std::any_of(face.loops.begin(), face.loops.end(), [e](const step::Loop& l) { return loop_uses(l, e); });
}

// Expects x to be an end. An edge closed on itself gives x back, which dissolve_node catches as D
// == K.
Id far_end(const step::Edge& edge, Id x) { return edge.a == x ? edge.b : edge.a; }

// The face edges other than e that have x as an end, ascending.
std::vector<Id> edges_at(const Polyhedron& p, const std::set<Id>& face_edges, Id e, Id x) {
    std::vector<Id> out;
    for (const Id id : face_edges) {
        const step::Edge& edge = qel::at(p.edges, id);
        if (id != e && (edge.a == x || edge.b == x)) out.push_back(id);
    }
    return out;
}

// Whether `map` sends the key to edge x.
bool maps_to(const PairMap& map, const PairKey& key, Id x) {
    const auto it = map.find(key);
    return it != map.end() && it->second == x;
}

// Moves the end D of edge x to K, keeping both vertex-pair maps in step.
void move_end(Polyhedron& p, Id x, Id D, Id K) {
    // The key must be taken from the old ends, before they change. An entry that names another
    // edge under the same key is left alone.
    const PairKey key = pair_key(qel::at(p.edges, x).a, p.edges[x].b);
    if (maps_to(p.edge_map, key, x)) {
        note_edge_key(p, key.lo, key.hi);
        p.edge_map.erase(key);
    }
    // Remembered now, because the erase below removes the only sign that x belonged to this map.
    const bool in_arc_map = maps_to(p.arc_map, key, x);
    if (in_arc_map) {
        note_pair_key(p, key.lo, key.hi);
        p.arc_map.erase(key);
    }
    save_edge(p, x);
    step::Edge& moved = qel::at(p.edges, x);
    // The end is replaced in place, so the direction flags in the loops stay valid. Edge 3 to 9
    // with D = 9 and K = 1 becomes 3 to 1, under the key (1, 3).
    if (moved.a == D) moved.a = id32(K);
    if (moved.b == D) moved.b = id32(K);
    const PairKey now = pair_key(moved.a, moved.b);
    if (holds_alternative<step::Line>(moved.curve)) {
        note_edge_key(p, now.lo, now.hi);
        p.edge_map.insert_or_assign(now, x);
    }
    if (in_arc_map) {
        note_pair_key(p, now.lo, now.hi);
        p.arc_map.insert_or_assign(now, x);
    }
}

}  // namespace

// K must be an end of e. The list has to cover the faces around D: an edge at D is found only
// through the loops of these faces.
bool dissolve_node(Polyhedron& p, Id e, Id K, const std::vector<Id>& faces) {
    const step::Edge edge = qel::at(p.edges, e);
    if (K != edge.a && K != edge.b) return false;
    const Id D = far_end(edge, K);
    if (D == K || !holds_alternative<step::Line>(edge.curve)) return false;

    std::set<Id> face_edges;
    for (const Id f : faces) {
        const auto& slot = qel::at(p.faces, f);
        if (!slot) continue;
        for (const auto& loop : slot->loops) {
            // A loop of three would be left with two edges.
            if (loop.size() <= 3 && loop_uses(loop, e)) return false;
            for (const auto& use : loop) face_edges.insert(use.edge);
        }
    }
    // If D and K share a neighbour, the move would leave two edges between the same vertices: with
    // D = 7 and K = 2, edges 7-4 and 2-4 would both join 2 and 4.
    std::set<Id> near_k;
    for (const Id x : edges_at(p, face_edges, e, K)) near_k.insert(far_end(qel::at(p.edges, x), K));
    // Collected before the first move, since move_end changes the ends that this search reads.
    const std::vector<Id> at_d = edges_at(p, face_edges, e, D);
    for (const Id x : at_d) {
        const step::Edge& ex = qel::at(p.edges, x);
        const Id far = far_end(ex, D);
        // A second edge between D and K would become an edge from K to itself.
        if (ex.a == ex.b || near_k.contains(far) || far == K) return false;
    }

    for (const Id x : at_d) move_end(p, x, D, K);
    // Edge e keeps its record and its ends, but without the key edge_between can no longer hand it
    // out.
    if (const PairKey key = pair_key(D, K); maps_to(p.edge_map, key, e)) {
        note_edge_key(p, key.lo, key.hi);
        p.edge_map.erase(key);
    }
    for (const Id f : faces) {
        const auto& slot = p.faces[f];
        // Faces that only use moved edges need no change, since their loops name edges by id.
        if (!slot || !face_uses(*slot, e)) continue;
        step::Face& face = face_mut(p, f);
        // The loop stays closed: A to D, D to K, K to B becomes A to K, K to B.
        for (auto& loop : face.loops) std::erase_if(loop, [e](const step::EdgeUse& u) { return u.edge == e; });
    }
    return true;
}

bool dissolve_node_everywhere(Polyhedron& p, Id e, Id K) {
    std::vector<Id> live;
    for (Id f = 0; f < p.faces.size(); ++f)
        if (p.faces[f]) live.push_back(f);
    return dissolve_node(p, e, K, live);
}

// Starts from the faces that use e and spreads through edges touching either of its ends, which
// avoids scanning the whole face table. The incidence map has to know the faces around both ends.
bool dissolve_node_around(Polyhedron& p, Id e, Id K, const EdgeFaces& incidence) {
    const step::Edge edge = qel::at(p.edges, e);
    std::set<Id> found;
    if (const auto it = incidence.find(e); it != incidence.end())
        for (const FaceUse& u : it->second) found.insert(u.face);
    std::vector<Id> work(found.begin(), found.end());
    while (!work.empty()) {
        const Id g = work.back();
        work.pop_back();
        const auto& slot = qel::at(p.faces, g);
        if (!slot) continue;
        for (const auto& loop : slot->loops)
            for (const auto& use : loop) {
                const step::Edge& x = qel::at(p.edges, use.edge);
                const bool touches = x.a == edge.a || x.a == edge.b || x.b == edge.a || x.b == edge.b;
                if (!touches) continue;
                const auto it = incidence.find(use.edge);
                if (it == incidence.end()) continue;
                // A face is queued only when it is new to the set, so the walk ends.
                for (const FaceUse& h : it->second)
                    if (qel::at(p.faces, h.face) && found.insert(h.face).second) work.push_back(h.face);
            }
    }
    std::vector<Id> live;
    for (const Id f : found)
        if (p.faces[f]) live.push_back(f);
    return dissolve_node(p, e, K, live);
}

}  // namespace qel::facet
