// The sphere and torus step of stage B: every sphere candidate, then every
// torus candidate, written into the model as a trial edit; a refused one is
// rolled back and recorded in the recognition result.
#pragma once

#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/records/recognition_result.hpp"
#include "qel/facet/rewrite/rewrite_error.hpp"
#include "qel/facet/torus/torus_candidate.hpp"

namespace qel::facet {

// `bad` holds the edges that were bad before the step; `trace` is the QF_TRACE
// answer stage B read for its round-group stretch. A sphere record among the
// torus candidates is an internal fault.
void spheres_and_tori(Polyhedron& model, const std::vector<TorusCandidate>& spheres,
                      const std::vector<TorusCandidate>& tori, double tol, const EdgeIdSet& bad,
                      RecognitionResult& result, bool trace);

}  // namespace qel::facet
