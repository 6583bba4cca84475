// Small solids built face by face, as the first polyhedron build makes them.
#pragma once

#include <string>

#include "qel/facet/polyhedron.hpp"

namespace qel::test {

// The cube of edge `size`: vertices 0..3 are the bottom square (0,0,0), (s,0,0),
// (s,s,0), (0,s,0), vertices 4..7 the same square at height s; six outward
// square faces on planes, each covering two mesh triangles:
//   bottom 0 3 2 1, top 4 5 6 7, front 0 1 5 4, back 2 3 7 6, left 0 4 7 3, right 1 2 6 5
qel::facet::Polyhedron cube_polyhedron(double size = 1.0);

// True when the two solids hold the same tables and maps (journal and `orig`
// not compared); on a difference `what` names the first table that differs.
bool same_solid(const qel::facet::Polyhedron& a, const qel::facet::Polyhedron& b, std::string* what = nullptr);

}  // namespace qel::test
