// Questions about sets of faces of a Polyhedron that the pipe fit, the
// extrusion finder, the revolution finder and the chain repairs share: the
// faces across a set's edges, its mesh nodes, how far a face lies from a
// surface, growing a set over a surface, its edge-connected pieces and the
// vertices at which its border touches itself. All of them only read the model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <unordered_map>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/records/face_region.hpp"

namespace qel::facet {

// Every face that uses an edge of a loop of a face of `set` and is not in the
// set, ascending, each once. Removed faces of the set contribute nothing; an
// edge without an incidence entry is the internal fault "no entry found for key".
FaceSet set_neighbours(const Polyhedron& p, const EdgeFaces& edge_faces, const FaceSet& set);

// The distinct corners of the mesh triangles of the faces, ascending.
std::vector<Id> set_nodes(const Polyhedron& p, const FaceSet& faces);

// The largest distance of the face's nodes from the surface: +infinity when the
// face has no nodes or a node has no distance; NaN distances are passed over.
double face_worst(const Polyhedron& p, const step::Surface& surface, Id face);

// Adds to `set`, round after round, every neighbour whose face_worst is at
// most tol, until a round adds nothing.
void grow_within(double tol, const Polyhedron& p, const EdgeFaces& edge_faces, const step::Surface& surface,
                 FaceSet& set);

// The edge-connected pieces of the live faces among `ids` (repeats count once):
// each piece ascending, the pieces in the order of their smallest face id. An
// id beyond the table is an internal fault, so is an edge without an entry.
std::vector<std::vector<Id>> face_components(const FaceTable& faces, const EdgeFaces& edge_faces,
                                             const std::vector<Id>& ids);

// One region per edge-connected piece of each half in turn (pieces in
// face_components order), each on its own copy of the pipe.
std::vector<FaceRegion> half_regions(const step::Pipe& pipe, const std::vector<FaceSet>& halves, const Polyhedron& p,
                                     const EdgeFaces& edge_faces);

// Counts the border of a set of polygons given as vertex pairs: a pair met
// exactly once is a border side; a vertex at which more than two border sides
// end is a pinch vertex (a simple border run gives its vertices two).
class BorderPairs {
public:
    void add(Id a, Id b);
    // Every vertex of `cycle` paired with the next, the last with the first.
    void add_cycle(const std::vector<Id>& cycle);
    std::set<Id> pinch_vertices() const;

private:
    std::unordered_map<PairKey, std::uint32_t, PairKeyHash> counts_;
};

// The pinch vertices of the border of the live faces of `set`, their loops read
// as cycles of start vertices.
std::set<Id> revolve_regions(const Polyhedron& p, const FaceSet& set);

// True when the pinch vertices of region i's faces include one of `vertices`;
// an index beyond the list is an internal fault.
bool pinch_in_set(const Polyhedron& p, const std::vector<FaceRegion>& regions, const std::set<Id>& vertices,
                  std::size_t i);

}  // namespace qel::facet
