// The outline of a face set chained into the loops of the face that replaces
// it, and the enclosed neighbours that the replacing face absorbs.
#pragma once

#include <variant>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/rewrite/rewrite_error.hpp"

namespace qel::facet {

// The faces plus the live neighbours that lie on the surface (within 3 x tol of
// it, through its (u, v); never for Plane, Cylinder and Cone) and are enclosed
// by the set and the other absorbed neighbours.
FaceSet grow_region(const Polyhedron& p, const FaceSet& faces, const step::Surface& surface,
                    const EdgeFaces& incidence, double tol);

// The uses of edges that some face outside the set also uses, chained into
// closed loops that run the way the faces' own loops run; or the refusal
// "raw boundary does not close", "raw boundary runaway" or "raw boundary loops
// touch" (the outline passes one node twice, in one loop or in two).
struct RawLoops {
    std::vector<step::Loop> loops;
    RewriteResult error;
};
RawLoops raw_boundary_loops(const Polyhedron& p, const FaceSet& faces, const EdgeFaces& incidence);

}  // namespace qel::facet
