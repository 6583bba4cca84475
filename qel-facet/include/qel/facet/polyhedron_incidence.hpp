// Edge incidence: which live faces use an edge, and in which direction. A pass
// builds the map once, keeps it, and refreshes it for the faces each change
// touched.
#pragma once

#include <unordered_map>
#include <vector>

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// One use of an edge: the face whose loop names it, and whether the loop runs
// along it from `a` to `b`.
struct FaceUse {
    Id face = 0;
    bool forward = true;
    bool operator==(const FaceUse&) const = default;
};

// Edge id -> its uses, in ascending face id; the uses of one face in loop order
// and use order. An edge that no live face uses has no entry.
using EdgeFaces = std::unordered_map<Id, std::vector<FaceUse>, IdHash>;

EdgeFaces edge_faces(const FaceTable& faces);

// The uses of an edge that the caller requires to have an entry: internal fault
// "no entry found for key" when it has none.
const std::vector<FaceUse>& edge_uses(const EdgeFaces& map, Id edge);

// Updates the map after the faces `face_ids` changed; `edge_ids` names further
// edges whose uses may have changed (normally those the faces used before).
void refresh_edge_faces(const FaceTable& faces, EdgeFaces& map, const std::vector<Id>& face_ids,
                        std::vector<Id> edge_ids);

// With QF_JOURNAL_CHECK set: internal fault "edge_faces out of date" when the
// map differs from a fresh one. Without it: nothing.
void check_edge_faces(const Polyhedron& p, const EdgeFaces& map);

// Edges not used exactly twice, or used twice in the same direction; ascending.
std::vector<Id> bad_edges(const FaceTable& faces);

struct ChangedFaces {
    std::vector<Id> faces;  // touched since begin, ascending, each once
    std::vector<Id> edges;  // the edges the saved copies of those faces used
};
// The faces a trial edit touched; internal fault "no journal" without one.
ChangedFaces changed_faces(std::uint64_t face_table_length, const Journal* journal);

}  // namespace qel::facet
