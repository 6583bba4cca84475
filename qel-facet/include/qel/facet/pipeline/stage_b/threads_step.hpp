// The thread step of stage B: every thread band left after the chains becomes
// exact thread faces.
#pragma once

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/records/recognition_result.hpp"
#include "qel/facet/rewrite/rewrite_error.hpp"

namespace qel::facet {

// Finds the model's thread bands and builds the faces of each, in band order.
void threads_step(Polyhedron& model, const EdgeIdSet& known_bad, double tol, RecognitionResult& result);

}  // namespace qel::facet
