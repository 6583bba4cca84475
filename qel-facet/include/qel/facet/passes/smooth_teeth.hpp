// Tooth smoothing around pipes: single mesh triangles along the borders of a
// pipe face that lie on a neighbour's surface are handed to the face most of
// their neighbours belong to, and the faces are rebuilt group by group.
#pragma once

#include <cstdint>

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// The number of groups rebuilt. A refused rebuild puts back the full copy
// taken before it.
std::uint64_t smooth_teeth(Polyhedron& p, double tol);

}  // namespace qel::facet
