// Handing faces that lie on a sphere (planes and free-form pieces) to the
// sphere: merged into the neighbouring sphere face, or made a sphere face of
// their own.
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

// Sphere pieces go to their sphere through offer_surface; the sphere counter
// counts only new sphere faces, the free-form counter loses the pieces taken.
void absorb_sphere_pieces(Polyhedron& p, const EdgeIdSet& known_bad, double tol, RecognitionResult& result,
                          EdgeFaces& incidence);

}  // namespace qel::facet
