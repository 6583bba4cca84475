// One round of the arc-seam pass and the face checks that judge it.
#pragma once

#include <span>

#include "qel/facet/arcs/run_maps.hpp"
#include "qel/facet/arcs/seam_apply.hpp"

namespace qel::facet {

// One face check of the pass on one face.
struct FaceCheck {
    Id face = 0;
    FaultKind kind = FaultKind::step_face;
};

// Runs each check in order and inserts (face, kind) into `failing` for every
// one the face fails.
void failing_checks(const Polyhedron& p, double tol, std::span<const FaceCheck> checks, FaultSet& failing);

// One pass over the model: the seam runs not in `excluded` are fitted and
// applied, each as a trial edit of its own.
SeamOutcome arc_seams_core(Polyhedron& p, double tol, const RunKeys& excluded);

// The rounds of arc_seams around a given round (arc_seams passes
// arc_seams_core), without the tangent-circle step that follows them: the
// number of runs applied, or 0 with the model as it came in. Each round runs
// inside a trial edit of p's journal, nested in whatever trial edit is open, and
// must close every trial edit it opens.
using SeamRound = SeamOutcome (*)(Polyhedron& p, double tol, const RunKeys& excluded);
std::uint64_t arc_seams_rounds(Polyhedron& p, double tol, SeamRound round);

}  // namespace qel::facet
