// The sphere trial of a free-form patch: a sphere face that already carries
// the patch (the carrier search the sphere-piece pass shares), or a sphere fitted to the patch's nodes that caps a cylinder of
// its radius or is a well-curved, well-fitting piece of sphere.
#pragma once

#include <optional>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/records/recognition_result.hpp"
#include "qel/facet/rewrite/rewrite_error.hpp"

namespace qel::facet {

struct SphereCarrier {
    step::Surface surface;   // a copy of the carrying sphere's surface
    bool neighbour = false;  // the sphere face borders the face set
    Id face = 0;             // that sphere face, when `neighbour`
};

// The first sphere that carries every triangle corner of `faces` within tol/2:
// the neighbours first, then (with `search_all`) every other live face.
std::optional<SphereCarrier> carrying_sphere(const Polyhedron& p, const FaceSet& faces, const EdgeFaces& incidence,
                                             double tol, bool search_all);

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
