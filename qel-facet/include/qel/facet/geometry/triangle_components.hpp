// Two topology services of the clean-up and fillet passes: cleaning a split of
// mesh triangles into a connected, unpinched piece that stays and the rest, and
// walking the faces across the edges of a face set.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/polyhedron_incidence.hpp"

namespace qel::facet {

// Keeps in `a` its largest piece connected through shared triangle sides (the
// earlier piece on equal sizes), then peels off, at most 8 times, every triangle
// of `a` with a corner at a pinch vertex of `a` or of `b`. What leaves `a` is
// appended to `b` in the order of `a`; `a` keeps its order.
void triangle_components(const Polyhedron& p, std::vector<Id>& a, std::vector<Id>& b);

// The vertices at which more than two border sides of the triangles end, a
// border side being a side that only one triangle of the list has.
std::set<Id> pinch_vertices(const Polyhedron& p, const std::vector<Id>& tris);

// The lazy walk over the faces across the edges of a face set: for each live
// face of the set in ascending order, its loops and uses in order, every face
// of the use's incidence entry that is not in the set. A face is met once per
// shared use; an edge without an entry gives nothing.
struct EdgeIdWalk {
    const FaceTable* faces = nullptr;
    const EdgeFaces* edge_faces = nullptr;
    const FaceSet* set = nullptr;
    FaceSet::const_iterator face{};
    std::size_t loop = 0;
    std::size_t use = 0;
    std::size_t entry = 0;
};

// The walk at its start; the three arguments must outlive it.
EdgeIdWalk edge_ids_walk(const FaceTable& faces, const EdgeFaces& edge_faces, const FaceSet& set);

// The next face of the walk, or nothing at its end.
std::optional<Id> edge_ids_next(EdgeIdWalk& walk);

// Every face the walk meets, in order, repeats included.
std::vector<Id> collect_edge_ids(const FaceTable& faces, const EdgeFaces& edge_faces, const FaceSet& set);

}  // namespace qel::facet
