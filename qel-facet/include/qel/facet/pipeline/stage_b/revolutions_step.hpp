// The surface-of-revolution step of stage B: the axes of the round groups that
// lie along coordinate axes, handed to revolution finding as hints.
#pragma once

#include <cstdint>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/records/recognition_result.hpp"
#include "qel/facet/rewrite/rewrite_error.hpp"
#include "qel/facet/rounds/group_rounds.hpp"

namespace qel::facet {

// Runs `find_revolutions` with every axis-aligned round as a caller axis
// (its centre, snapped axis and facets), in list order.
void revolutions_step(Polyhedron& model, const EdgeIdSet& known_bad, const std::vector<AxisAlignedRound>& rounds,
                      double tol, std::uint8_t flags, RecognitionResult& result);

}  // namespace qel::facet
