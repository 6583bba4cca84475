// Cutting one face into parts along the borders between pieces of its mesh
// triangles, so that each part covers, as far as the geometry allows, the
// triangles of one piece.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

struct FaceCut {
    std::vector<Id> parts;  // the faces the cut face became (the face itself when nothing was cut)
    std::vector<Id> stays;  // the triangles of every part that covers more than one piece
};

// The parts and stays, or "lost the piece". The pieces are lists of mesh
// triangles of the face; the last one is what remains of the face and is not
// drawn. A single piece, or none, cuts nothing. Borders end on the rim within
// `tolerance` of a straight rim edge (a quarter of it for a round one), where
// the rim edge is split. Opens no journal and restores nothing on a refusal:
// the caller keeps a copy of the solid. With `trace` set, what happens to each
// border goes to standard error.
std::variant<FaceCut, std::string> cut_face_along(Polyhedron& p, Id face, const std::vector<std::vector<Id>>& pieces,
                                                  double tolerance, bool trace);

// What cut_face_along makes of a face that at most one piece touches: nothing
// is drawn, and the face's triangles are stays when `mixed`, that is when the
// piece holds some but not all of them.
FaceCut uncut_face(Polyhedron& p, Id face, bool mixed, bool trace);

// The uses (i, j) of a loop's first doubled edge: i the smallest index whose
// edge is used again later in the loop, j the next use of that edge; nothing
// when every edge is used once.
std::optional<std::pair<std::size_t, std::size_t>> first_doubled_use(const step::Loop& loop);

// Splits every loop that uses one edge twice into the two loops on either side
// of the doubled edge, dropping both its uses: the first loop with a doubled
// edge goes, and the part between the two uses, then the part after them
// (wrapping round), are appended when not empty. True when a loop was split.
bool drop_doubled_edges(std::vector<step::Loop>& loops);

}  // namespace qel::facet
