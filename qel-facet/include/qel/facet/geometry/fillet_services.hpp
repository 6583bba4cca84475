// Small questions that several seam, tooth and fillet passes ask: how far a
// mesh triangle lies from a surface, whether it lies on one, and which faces
// share the edges of a face.
#pragma once

#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/polyhedron_incidence.hpp"

namespace qel::facet {

// The largest distance of the triangle's three corners from the surface;
// +infinity as soon as one corner has no distance.
double triangle_distance(const Polyhedron& p, const step::Surface& surface, Id tri);

// Every corner has a distance from s of at most tol (corners in order, the
// first failure ends the test).
bool triangle_on_surface(double tol, const Polyhedron& p, Id tri, const step::Surface& s);

// The other faces on the edges of face f: for each loop, for each use, each
// entry of the edge's uses except f itself. A face comes once per shared edge
// use; callers that need a set sort and drop repeats. An edge missing from the
// map is the internal fault "no entry found for key".
std::vector<Id> edge_neighbours(const Polyhedron& p, Id f, const EdgeFaces& map);

}  // namespace qel::facet
