// Near touches of a face's boundary: a corner of a loop that comes within the
// tolerance of a side of the same loop without being near either end of that
// side. A STEP reader takes the file's uncertainty (the tolerance) as contact,
// so it reads such a loop as touching itself and splits it.
#pragma once

#include <cstdint>

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

struct NearTouches {
    std::uint64_t count = 0;  // (corner, side) pairs closer than tol
    double closest = 0;       // the smallest of their distances; tol when there are none
};

// The (corner, side) pairs of face f's loops where the corner lies closer than
// tol to the side while both ends of the side are at least tol away from it.
// Curved sides are followed through samples. None for a removed face.
NearTouches near_touches(const Polyhedron& p, Id f, double tol);

}  // namespace qel::facet
