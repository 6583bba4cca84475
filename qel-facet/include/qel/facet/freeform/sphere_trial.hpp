// The sphere trial of a free-form patch: a sphere face that already carries
// the patch, or a sphere fitted to the patch's nodes that caps a cylinder of
// its radius or is a well-curved, well-fitting piece of sphere.
#pragma once

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/records/recognition_result.hpp"
#include "qel/facet/rewrite/rewrite_error.hpp"

namespace qel::facet {

// Offers the sphere found as "freeform sphere"; true when an offer was taken.
// A patch merged with its neighbouring sphere face leaves the sphere count as
// it was. A refusal leaves model, result and `incidence` unchanged.
bool sphere_trial(Polyhedron& model, const FaceSet& patch, EdgeFaces& incidence, const EdgeIdSet& known_bad,
                  double tol, RecognitionResult& result);

// True when a live Cylinder face outside the patch borders it whose radius is
// within b of r and whose axis passes within b of `centre`.
bool borders_matching_cylinder(const FaceSet& patch, const EdgeFaces& incidence, const Polyhedron& model,
                               const step::Vec3& centre, double r, double b);

}  // namespace qel::facet
