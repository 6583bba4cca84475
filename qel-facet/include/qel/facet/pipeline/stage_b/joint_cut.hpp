// Moving the ragged facet border between two touching regions onto the plane
// of their joint circle.
#pragma once

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/polyhedron_incidence.hpp"

namespace qel::facet {

// The joint plane passes through `centre` perpendicular to `dir`; its positive
// side belongs to region B, the other to region A. Nodes close to the plane
// along a crossing edge snap onto it, faces wholly on one side go to that
// side's region, and faces that cross it are cut along it into pieces that
// keep their plane and triangle list. One journal level, always committed;
// `incidence` is brought up to date.
void joint_cut(Polyhedron& model, EdgeFaces& incidence, FaceSet& a, FaceSet& b, const step::Vec3& centre,
               const step::Vec3& dir, double tol);

}  // namespace qel::facet
