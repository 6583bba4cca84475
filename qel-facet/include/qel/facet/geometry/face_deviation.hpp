// How far a face's mesh vertices and loop vertices lie from its own surface.
#pragma once

#include "qel/facet/polyhedron.hpp"
#include "qel/step/geometry.hpp"

namespace qel::facet {

// The largest distance of the face's vertex ids (triangle corners and loop
// vertices) from its surface: 0 without any, +infinity once one has no
// distance, NaN distances passed over. A removed face or an id beyond the
// table is an internal fault.
double face_nodes_deviation(const Polyhedron& p, Id face);

// The same measure of the face's vertex ids against another surface (the face
// may be removed: its triangle corners still count).
double face_vertices_off(const Polyhedron& p, const step::Surface& surface, Id face);

// Whether every corner of the mesh triangles lies within tol of the surface.
bool carries(const Polyhedron& p, const step::Surface& s, const std::vector<Id>& tris, double tol);

// By what share of the mesh's volume the faces' surfaces move the solid's
// volume off it: each live face's mesh triangles (corners at their build
// positions) are taken to the face's surface, the corners' offsets along
// the triangle's normal weighing its area. Corners only: a surface through
// the mesh vertices of a faceted round gains the chords' caps, which are
// the round's own. Surfaces without a signed distance and a mesh enclosing
// no volume count 0.
double volume_shift(const Polyhedron& p);

}  // namespace qel::facet
