// Rebuilding neighbouring faces from a new division of their mesh triangles:
// the region's outer border is kept (split where a piece border meets it), the
// borders between pieces run along the mesh edges that separate them, and every
// piece's loops are traced from these edges.
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/segment/piece.hpp"

namespace qel::facet {

// The new face ids, one per piece in piece order, or a refusal text.
using RegroupResult = std::variant<std::vector<Id>, std::string>;

// Replaces the region's faces by one face per piece. Opens no journal level and
// does not restore the solid after a refusal: callers keep a full copy
// (clone_polyhedron) and put it back. A removed region face is an internal fault.
RegroupResult regroup_n(Polyhedron& p, const std::vector<Id>& faces, const std::vector<Piece>& pieces);

// The two-face form: exactly two pieces ("two pieces" otherwise, with nothing
// touched); the pair is (face of the first piece, face of the second).
using SplitResult = std::variant<std::pair<Id, Id>, std::string>;
SplitResult split_in_two(Polyhedron& p, Id first, Id second, std::vector<Piece> pieces);

}  // namespace qel::facet
