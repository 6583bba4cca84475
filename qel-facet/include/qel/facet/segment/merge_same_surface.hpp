// Neighbouring faces of one curved kind whose corners lie on each other's
// surfaces become one face on the surface of the member with most triangles.
#pragma once

#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/records/recognition_result.hpp"

namespace qel::facet {

// Lowers the result's counter of the merged kind by the faces that went.
void merge_same_surface(Polyhedron& p, double tol, RecognitionResult& result);

// The corners of the face's mesh triangles, ascending and distinct.
std::vector<Id> face_tri_corners(const Polyhedron& p, Id f);

}  // namespace qel::facet
