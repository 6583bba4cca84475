// The pass "straighten_tangent_seams": every seam between a blend face (torus,
// sphere, or a corner patch that corner_blends made) and a neighbour it may meet
// tangentially (a cylinder; for a torus also a plane) moves onto the ring where
// the two surfaces touch, one trial edit per seam.
#pragma once

#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/polyhedron_incidence.hpp"

namespace qel::facet {

// The live neighbours across each edge of the blend's loops that are cylinders,
// or planes when the blend is a torus; in loop and use order, repeats possible.
std::vector<Id> seam_neighbours(Id blend, bool torus, const EdgeFaces& incidence, const FaceTable& faces);

// `corner_faces`: the corner patches of this run (empty when none were made).
// Traces "seam {}|{}: Ok(moved)" or "seam {}|{}: Err(\"reason\")" per seam.
void straighten_tangent_seams(Polyhedron& p, double tol, const FaceSet& corner_faces);

}  // namespace qel::facet
