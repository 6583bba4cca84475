// Face-set questions. Sets are ordered (ascending ids) and every walk runs the
// faces in ascending order, their loops and uses in order, so that results
// depend only on the model, never on the order of a hash map.
#include "qel/core/sorting.hpp"
#include "qel/facet/geometry/face_sets.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qel/core/fault.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/polyhedron_queries.hpp"

namespace qel::facet {

using namespace qel::step;

// Faces outside `set` that share an edge with one of its faces. Removed faces in `set` are passed
// over.
FaceSet set_neighbours(const Polyhedron& p, const EdgeFaces& edge_faces, const FaceSet& set) {
    FaceSet out;
    for (const Id f : set) {
        const auto& slot = qel::at(p.faces, f);
        if (!slot) continue;
        for (const Loop& loop : slot->loops)
            for (const EdgeUse& u : loop)
                for (const FaceUse& use : edge_uses(edge_faces, u.edge))
                    if (!set.contains(use.face)) out.insert(use.face);
    }
    return out;
}

// Collects the corners of the faces' triangles, not of their loops, so vertices inside a face
// count too. Each id appears once, in ascending order.
std::vector<Id> set_nodes(const Polyhedron& p, const FaceSet& faces) {
    std::vector<Id> nodes;
    for (const Id t : tris_of_faces(p.tris, faces)) {
        const Triangle& tri = qel::at(p.triangles, t);
        nodes.insert(nodes.end(), tri.begin(), tri.end());
    }
    sort_distinct(nodes);
    return nodes;
}

double face_worst(const Polyhedron& p, const Surface& surface, Id face) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const std::vector<Id> nodes = set_nodes(p, FaceSet{face});
    // A face without triangles offers nothing to measure. Infinity keeps `grow_within` from taking
    // it under a finite tolerance.
    if (nodes.empty()) return inf;
    double worst = 0;
    for (const Id v : nodes) {
        const std::optional<double> d = surface_distance(surface, qel::at(p.vertices, v));
        if (!d) return inf;
        // A NaN distance fails the comparison and so never becomes the worst.
        if (*d > worst) worst = *d;
    }
    return worst;
}

// Grows `set` in rounds: the neighbours of the current set are measured against the one fixed
// `surface`, those within `tol` are added together, and the larger set is asked for neighbours
// again. Each round that goes on adds at least one new face, so the loop ends. Faces already in
// the set are not measured.
void grow_within(double tol, const Polyhedron& p, const EdgeFaces& edge_faces, const Surface& surface, FaceSet& set) {
    for (;;) {
        std::vector<Id> taken;
        for (const Id g : set_neighbours(p, edge_faces, set))
            if (face_worst(p, surface, g) <= tol) taken.push_back(g);
        if (taken.empty()) return;
        set.insert(taken.begin(), taken.end());
    }
}

std::vector<std::vector<Id>> face_components(const FaceTable& faces, const EdgeFaces& edge_faces,
                                             const std::vector<Id>& ids) {
    std::vector<Id> live;
    for (const Id f : ids)
        if (qel::at(faces, f)) live.push_back(f);
    // From here on `live` holds only present faces, each once, which lets the walk below
    // dereference `faces[f]` without a test.
    sort_distinct(live);
    return joined_parts(live, [&](Id f, const auto& join) {
        for (const Loop& loop : faces[f]->loops)
            for (const EdgeUse& u : loop)
                for (const FaceUse& use : edge_uses(edge_faces, u.edge)) join(use.face);
    });
}

// A half may fall into several pieces that share no edge; each piece becomes a region of its own,
// all on the same pipe.
std::vector<FaceRegion> half_regions(const Pipe& pipe, const std::vector<FaceSet>& halves, const Polyhedron& p,
                                     const EdgeFaces& edge_faces) {
    std::vector<FaceRegion> out;
    for (const FaceSet& half : halves)
        for (const std::vector<Id>& piece :
             face_components(p.faces, edge_faces, std::vector<Id>(half.begin(), half.end())))
            out.push_back({FaceSet(piece.begin(), piece.end()), Surface{pipe}});
    return out;
}

void BorderPairs::add(Id a, Id b) { ++counts_[pair_key(a, b)]; }

void BorderPairs::add_cycle(const std::vector<Id>& cycle) {
    // The remainder closes the cycle: nodes 4, 7, 9 add the pairs 4-7, 7-9 and 9-4.
    for (std::size_t i = 0; i < cycle.size(); ++i) add(cycle[i], cycle[(i + 1) % cycle.size()]);
}

std::set<Id> BorderPairs::pinch_vertices() const {
    std::unordered_map<Id, std::uint32_t, IdHash> ends;
    for (const auto& [pair, count] : counts_)
        if (count == 1) {
            // A pair counted once lies on the outer border; one counted twice is shared and drops
            // out. A plain border passes a vertex with two such pairs, so more than two ends mean
            // that the border touches itself there, as where two faces meet at a single corner
            // (four ends).
            ++ends[pair.lo];
            ++ends[pair.hi];
        }
    std::set<Id> out;
    for (const auto& [v, count] : ends)
        if (count > 2) out.insert(v);
    return out;
}

// Returns vertex ids: the pinch vertices on the border of the whole set, with the loops of all its
// present faces counted together.
std::set<Id> revolve_regions(const Polyhedron& p, const FaceSet& set) {
    BorderPairs border;
    for (const Id f : set) {
        const auto& slot = qel::at(p.faces, f);
        if (!slot) continue;
        for (const Loop& loop : slot->loops) border.add_cycle(loop_nodes(p.edges, loop));
    }
    return border.pinch_vertices();
}

// True when region `i` has a pinch vertex that is also in `vertices`; pinches elsewhere are
// ignored.
bool pinch_in_set(const Polyhedron& p, const std::vector<FaceRegion>& regions, const std::set<Id>& vertices,
                  std::size_t i) {
    const std::set<Id> pinches = revolve_regions(p, qel::at(regions, i).faces);
    return std::any_of(pinches.begin(), pinches.end(), [&](Id v) { return vertices.contains(v); });
}

}  // namespace qel::facet
