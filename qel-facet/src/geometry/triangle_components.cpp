// Triangle components: a list of mesh triangles that is to become (or stay)
// one face must be one piece whose border never touches itself, or the face
// rewrite cannot chain its outline into loops. The split keeps the largest
// piece, gives the rest away, and then gives away the triangles around every
// vertex where the border of either list is pinched; giving triangles away can
// pinch the border again, so that step repeats a few times.
//
// The face walk serves the passes that look at the neighbours of a face set;
// it is lazy so that a caller can stop at the first neighbour it likes.
#include "qel/facet/geometry/triangle_components.hpp"

#include <unordered_map>

#include "qel/core/fault.hpp"
#include "qel/facet/geometry/face_sets.hpp"

namespace qel::facet {

namespace {

constexpr int kPeelRounds = 8;  // pinch peeling stops after this many rounds

// The largest piece of `tris` connected through shared sides, as a set.
FaceSet largest_piece(const Polyhedron& p, const std::vector<Id>& tris) {
    std::unordered_map<PairKey, std::vector<Id>, PairKeyHash> by_side;
    for (const Id t : tris)
        for (const PairKey& s : triangle_sides(qel::at(p.triangles, t))) by_side[s].push_back(t);

    FaceSet visited;
    std::vector<Id> largest;
    for (const Id t : tris) {
        if (!visited.insert(t).second) continue;
        std::vector<Id> piece{t};
        std::vector<Id> stack{t};
        while (!stack.empty()) {
            const Id u = stack.back();
            stack.pop_back();
            for (const PairKey& s : triangle_sides(p.triangles[u]))
                for (const Id w : by_side[s])
                    if (visited.insert(w).second) {
                        piece.push_back(w);
                        stack.push_back(w);
                    }
        }
        if (piece.size() > largest.size()) largest = std::move(piece);
    }
    return FaceSet(largest.begin(), largest.end());
}

}  // namespace

std::set<Id> pinch_vertices(const Polyhedron& p, const std::vector<Id>& tris) {
    BorderPairs border;
    for (const Id t : tris) {
        const Triangle& tri = qel::at(p.triangles, t);
        border.add_cycle({tri[0], tri[1], tri[2]});
    }
    return border.pinch_vertices();
}

void triangle_components(const Polyhedron& p, std::vector<Id>& a, std::vector<Id>& b) {
    if (a.empty()) return;
    const FaceSet keep = largest_piece(p, a);
    std::vector<Id> staying;
    for (const Id t : a) (keep.contains(t) ? staying : b).push_back(t);
    a = std::move(staying);

    for (int round = 0; round < kPeelRounds; ++round) {
        std::set<Id> pinched = pinch_vertices(p, a);
        pinched.merge(pinch_vertices(p, b));
        if (pinched.empty()) return;
        std::vector<Id> moved;
        staying.clear();
        for (const Id t : a) {
            const Triangle& tri = p.triangles[t];
            const bool at_pinch = pinched.contains(tri[0]) || pinched.contains(tri[1]) || pinched.contains(tri[2]);
            (at_pinch ? moved : staying).push_back(t);
        }
        if (moved.empty()) return;
        b.insert(b.end(), moved.begin(), moved.end());
        a.swap(staying);
    }
}

EdgeIdWalk edge_ids_walk(const FaceTable& faces, const EdgeFaces& edge_faces, const FaceSet& set) {
    EdgeIdWalk walk;
    walk.faces = &faces;
    walk.edge_faces = &edge_faces;
    walk.set = &set;
    walk.face = set.begin();
    return walk;
}

std::optional<Id> edge_ids_next(EdgeIdWalk& w) {
    for (; w.face != w.set->end(); ++w.face, w.loop = 0) {
        const auto& slot = qel::at(*w.faces, *w.face);
        if (!slot) continue;
        for (; w.loop < slot->loops.size(); ++w.loop, w.use = 0) {
            const step::Loop& loop = slot->loops[w.loop];
            for (; w.use < loop.size(); ++w.use, w.entry = 0) {
                const auto it = w.edge_faces->find(loop[w.use].edge);
                if (it == w.edge_faces->end()) continue;
                while (w.entry < it->second.size()) {
                    const Id g = it->second[w.entry++].face;
                    if (!w.set->contains(g)) return g;
                }
            }
        }
    }
    return std::nullopt;
}

std::vector<Id> collect_edge_ids(const FaceTable& faces, const EdgeFaces& edge_faces, const FaceSet& set) {
    std::vector<Id> out;
    EdgeIdWalk walk = edge_ids_walk(faces, edge_faces, set);
    while (const std::optional<Id> g = edge_ids_next(walk)) out.push_back(*g);
    return out;
}

}  // namespace qel::facet
