// Re-dividing two neighbouring sampled faces along the sharp creases of the
// mesh between and inside them.
#pragma once

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// For every pair of neighbouring HeightField, TubeField, Pipe or Extrusion
// faces: cuts their triangles along the mesh edges bent by more than 20
// degrees, extends each crease that ends inside the faces along its direction
// to their border (across holes), and when exactly two large pieces result and
// the lower face is a Pipe with an offset grid, rebuilds the two faces from
// those pieces on freshly fitted pipe sections. A refused rebuild restores the
// model.
void free_creases(Polyhedron& p, double tol);

}  // namespace qel::facet
