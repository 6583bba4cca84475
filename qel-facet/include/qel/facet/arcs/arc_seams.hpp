// The arc-seam pass: the borders between faces become exact circle, arc, line
// and spline edges, in rounds that leave out the runs which break a face.
#pragma once

#include <cstdint>

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// The pass: rounds of arc_seams_core, each starting from the model as it came in
// and leaving out the runs that broke a face or dragged edges off in the one
// before, then the triangles beside tangent circles go to their side. Returns
// the number of runs applied, or 0 with the model as it was when faults remain
// that no run explains or six rounds do not settle.
std::uint64_t arc_seams(Polyhedron& p, double tol);

}  // namespace qel::facet
