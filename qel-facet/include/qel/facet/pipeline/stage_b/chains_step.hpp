// The chain step of stage B: every chain of rounds built into the model under
// the journal, repaired and retried when it fails, refused when it cannot be
// saved.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/records/recognition_result.hpp"
#include "qel/facet/rewrite/rewrite_error.hpp"
#include "qel/facet/rounds/shape.hpp"

namespace qel::facet {

struct Chain {
    std::vector<Shape> links;
    std::vector<std::pair<Id, Id>> joints;  // link positions tied together
};

// What the chain step reads of stage B.
struct ChainStepContext {
    Polyhedron& model;
    EdgeFaces& edge_faces;     // kept up to date across the rewrites
    const EdgeIdSet& bad;      // known bad edges
    double tol = 0;
    double tol2 = 0;           // angular tolerance, degrees
    std::uint8_t flags = 0;
    RecognitionResult& result;
};

// Builds every chain in queue order, then calls the checkpoint "B: chains".
void chains_step(ChainStepContext& context, std::vector<Chain> chains);

}  // namespace qel::facet
