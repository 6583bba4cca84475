// The arc-seam pass: the borders between faces become exact circle, arc, line
// and spline edges, in rounds that leave out the runs which break a face.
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

// The pass: rounds of arc_seams_core on fresh copies of the model, each leaving
// out the runs that broke a face or dragged edges off in the one before, then
// the triangles beside tangent circles go to their side. Returns the number of
// runs applied, or 0 with the model as it was when faults remain that no run
// explains or six rounds do not settle.
std::uint64_t arc_seams(Polyhedron& p, double tol);

}  // namespace qel::facet
