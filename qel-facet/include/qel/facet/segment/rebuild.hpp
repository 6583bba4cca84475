// Rebuilding a part of the solid from shaped pieces: the segment apply, with
// the pieces whose surfaces break a face dropped one at a time until the rest
// applies cleanly.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/segment/piece.hpp"

namespace qel::facet {

struct RebuildResult {
    std::vector<Id> piece_faces;  // per piece the face it became, kNoFace for none
    double max_move = 0;          // the largest node displacement of the final apply
    std::uint64_t attempts = 0;   // piece surfaces dropped before the final apply
};

// What becomes of an apply that succeeded only after dropping piece surfaces.
enum class OnDrop {
    keep,     // the solid keeps it
    restore,  // the solid goes back to its state on entry; the result still counts the attempts
};

// Applies the pieces to the part (its face ids) in place. A piece whose surface
// cannot be applied, or is blamed for a face the apply made invalid, loses its
// surface and the apply runs again. On a refusal the solid is exactly as on
// entry. `limit` bounds node moves; `tol` is the working tolerance.
std::variant<RebuildResult, std::string> rebuild(Polyhedron& p, const std::vector<Id>& part,
                                                 std::vector<Piece> pieces, double limit, double tol,
                                                 OnDrop on_drop = OnDrop::keep);

}  // namespace qel::facet
