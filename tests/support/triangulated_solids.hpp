// Solids whose faces are still single mesh triangles, as the first polyhedron
// build leaves them before any surface is recognised.
#pragma once

#include "qel/facet/polyhedron.hpp"

namespace qel::test {

// The cube of edge `size` with the vertices of cube_polyhedron; every side is
// split along its diagonal from its first node into two triangular faces on the
// side's plane, each covering one mesh triangle. Faces 2i and 2i + 1 make side i
// (bottom, top, front, back, left, right), with outward normals.
qel::facet::Polyhedron triangulated_cube(double size = 1.0);

}  // namespace qel::test
