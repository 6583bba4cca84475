// Cutting an accepted torus region along its equatorial plane where the region
// runs round the inside of the ring, so that each side becomes a face of its
// own, and grouping the candidate's faces into the regions stage B writes.
#pragma once

#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/torus/torus_candidate.hpp"

namespace qel::facet {

// Works inside the caller's open trial edit: snaps vertices near the inner
// side of the plane onto it and cuts the single-loop faces that cross it. The
// regions are edge-connected sets of faces on one side of the plane; when the
// region cannot be cut cleanly it comes back whole, in the candidate's order.
std::vector<std::vector<Id>> split_torus_regions(Polyhedron& model, const TorusForm& candidate, double tol);

// The edge-connected pieces of a face set, two faces meeting when their loops
// share an edge: each piece ascending, the pieces by their smallest face.
std::vector<std::vector<Id>> face_components(const FaceTable& faces, const FaceSet& ids);

}  // namespace qel::facet
