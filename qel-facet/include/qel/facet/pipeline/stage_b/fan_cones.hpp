// The first step of stage B: cone tips and countersinks meshed as a fan of
// thin triangles round one node become one cone face each.
#pragma once

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/records/recognition_result.hpp"

namespace qel::facet {

// Judges every node of the model on the unchanged model, then offers each
// accepted fan under the label "fan" (lower apex first; a fan that lost a
// face to an earlier accepted one is dropped). Accepted cones count in
// `result`. True when any fan was offered (the model may then have changed).
bool fan_cones(Polyhedron& model, double tol, RecognitionResult& result);

}  // namespace qel::facet
