// Applying a new division of a region's mesh triangles: the region's faces are
// cut along the pieces' borders, each shaped piece's share is forced onto the
// piece's surface as one face, and neighbouring faces on one surface are merged.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/segment/piece.hpp"

namespace qel::facet {

// The id a piece gets in `piece_faces` when it became no face.
inline constexpr Id kNoFace = ~Id{0};

// The apply refuses as a whole; the solid is as on entry.
struct SegmentRefused {
    std::string reason;
};
// One piece's surface cannot be applied; the solid is as on entry.
struct DropPiece {
    std::size_t piece = 0;
    std::string reason;
};
// The pieces were applied: the face each piece became (kNoFace for none) and the
// largest node displacement of the force steps (0 when none ran).
struct Applied {
    std::vector<Id> piece_faces;
    double max_move = 0;
};
using SegmentOutcome = std::variant<SegmentRefused, DropPiece, Applied>;

// Reshapes the part (its face ids) so that every shaped piece becomes one face
// on its surface. `limit` bounds how far a node moves; `tol` is the working
// tolerance (borders end within 2 tol of the rim, snapped nodes lie within
// 0.9 tol of their surfaces). The caller opens a trial edit (begin) before the
// call; the apply compares with the solid at its begin and, on every outcome
// but Applied, rolls the solid back to it and opens the trial edit again. After
// a success faces on one surface are merged, unless the calling thread is
// inside an InCut scope.
SegmentOutcome apply_segments(Polyhedron& p, const std::vector<Id>& part,
                              const std::vector<Piece>& pieces, double limit, double tol);

// Marks the calling thread as applying the pieces of a host-requested cut for
// the scope's lifetime: apply_segments then leaves faces on one surface
// unmerged. The mark goes back to what it was on every exit, faults included.
class InCut {
public:
    InCut();
    ~InCut();
    InCut(const InCut&) = delete;
    InCut& operator=(const InCut&) = delete;

private:
    bool before_;
};

// Whether the calling thread is inside an InCut scope.
bool in_cut();

}  // namespace qel::facet
