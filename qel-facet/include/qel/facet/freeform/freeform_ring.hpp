// A region wrapped round the axis of a torus (a handle, a rounded rim, a tube
// of varying section) as one TubeField about the torus's centre circle.
#pragma once

#include <optional>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/rewrite/provider.hpp"

namespace qel::facet {

// The TubeField round the centre circle of `surface` (a Torus) whose radii fit
// the region's samples within their tolerances and its rim within 4 tol, on
// the first of a fixed series of grids that does. Nothing for another kind of
// surface, a cross-section spread outside [1e-6, pi], or when no grid fits
// (then, with QF_TRACE set, one "ring miss" line).
std::optional<step::Surface> freeform_ring(const Polyhedron& p, const Provider& provider, const FaceSet& faces,
                                           const step::Surface& surface, double tol);

}  // namespace qel::facet
