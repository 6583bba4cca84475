// The clean-up passes that join faces through the force engine: free-form
// patches onto a bordering plane, nearly coplanar planes into one, and small
// sphere faces into a bigger round neighbour that carries them.
#pragma once

#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/polyhedron_incidence.hpp"

namespace qel::facet {

// A neighbouring plane face that carries a vertex set, with the largest
// distance of the set from its plane.
struct PlaneDeviation {
    double deviation = 0;
    Id face = 0;
    bool operator==(const PlaneDeviation&) const = default;
};

// The neighbours (ascending) that are live plane faces carrying every vertex
// of `vertex_set` within `limit`; NaN distances are ignored. An id beyond its
// table is an internal fault.
std::vector<PlaneDeviation> plane_deviations(const std::vector<Id>& neighbours, const FaceTable& faces,
                                             const std::vector<Id>& vertex_set, const Points& positions,
                                             double limit);

// The faces other than f that use an edge of a loop of f, ascending; edges
// without an entry give none.
std::vector<Id> face_neighbours(const Polyhedron& p, const EdgeFaces& incidence, Id f);

// Forces each HeightField or TubeField face onto the bordering plane that
// carries all of its mesh vertices within tol and that its triangles' summed
// normal lies within 25 degrees of, planes with most triangles first.
void flatten_freeform(Polyhedron& p, double tol);

// Joins neighbouring planes whose nodes lie between 0.1 tol and tol off each
// other's plane, in groups per target; refused groups are halved. At most 500
// force attempts per call.
void merge_near_coplanar(Polyhedron& p, double tol);

// Forces a sphere face whose triangle corners lie within tol of a bigger
// cylinder, cone, torus or sphere neighbour into it, one at a time, until the
// first refusal.
void absorb_carried_spheres(Polyhedron& p, double tol);

}  // namespace qel::facet
