// The robust last refit of a torus or sphere candidate on the points near
// its surface, and the filter that drops faces lying off the final surface.
#pragma once
#include "qel/facet/torus/sphere_fit.hpp"

namespace qel::facet {

// Refits the candidate when its median residual is not already tiny, keeping
// the new surface only when it lowers the median without moving the radius by
// more than tol; then keeps only the faces whose vertices lie within tol.
void refit_candidate(const Provider& provider, TorusCandidate& candidate, double tol);

}  // namespace qel::facet
