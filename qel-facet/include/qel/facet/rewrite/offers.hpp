// Proposing a surface for a set of faces: the common road of the recognisers
// into the model, through the face rewrite, with a trace line per offer and the
// accepted surfaces counted by kind.
#pragma once

#include <string_view>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/records/recognition_result.hpp"
#include "qel/facet/rewrite/rewrite_error.hpp"

namespace qel::facet {

// Replaces `faces` by one face on (a copy of) `surface`; true when accepted.
// A refusal leaves the model, `result` and `edge_faces` as they were. `label`
// names the caller in the QF_TRACE line.
bool offer_surface(Polyhedron& model, const FaceSet& faces, const step::Surface& surface, const EdgeIdSet& known_bad,
                   double tol, std::string_view label, RecognitionResult& result, EdgeFaces* edge_faces = nullptr);

}  // namespace qel::facet
