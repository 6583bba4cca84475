// Handing mesh triangles across a new circular seam where two faces meet
// tangentially, so that each triangle belongs to the face on whose side of the
// circle it lies.
#pragma once

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// For every Circle or Arc edge between two faces that are tangent along it and
// lie on opposite sides of it: the triangles near the circle that lie on the
// other face's side and on its surface within tol move to that face.
void circle_owners(Polyhedron& p, double tol);

}  // namespace qel::facet
