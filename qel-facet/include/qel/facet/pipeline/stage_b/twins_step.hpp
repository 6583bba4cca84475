// The twin step of stage B: plane leftovers that are a congruent copy of a
// recognised curved face take that face's surface, carried over.
#pragma once

#include <cstdint>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/records/recognition_result.hpp"
#include "qel/facet/rewrite/provider.hpp"
#include "qel/facet/rewrite/rewrite_error.hpp"

namespace qel::facet {

// True when the region's border runs for more than 80 % of its length along
// thin, nearly coplanar neighbours no larger than four times the face they
// touch: such a region is a strip of a row of slivers, not a copy.
bool sliver_bordered(const Provider& provider, const FaceSet& region);

// Walks the leftover plane faces (thin with a thin partner, or made of refused
// triangles) in ascending order and offers each twin region found about them
// under the label "twin". `tol2` is the run's angle in degrees, `flags` selects
// the recognised kinds that can be copied.
void twins_step(Polyhedron& model, const EdgeIdSet& known_bad, double tol, double tol2, std::uint8_t flags,
                RecognitionResult& result);

}  // namespace qel::facet
