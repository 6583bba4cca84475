// Handing faces that lie on a sphere (planes and free-form pieces) to the
// sphere: merged into the neighbouring sphere face, or made a sphere face of
// their own.
#pragma once

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/records/recognition_result.hpp"
#include "qel/facet/rewrite/rewrite_error.hpp"

namespace qel::facet {

// Sphere pieces go to their sphere through offer_surface; the sphere counter
// counts only new sphere faces, the free-form counter loses the pieces taken.
void absorb_sphere_pieces(Polyhedron& p, const EdgeIdSet& known_bad, double tol, RecognitionResult& result,
                          EdgeFaces& incidence);

}  // namespace qel::facet
