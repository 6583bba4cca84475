// Surfaces of revolution in stage B: the axis-aligned rounds of the round
// groups become the caller axes of revolution finding, which finds its other
// axes from the thin faces left after the chains.
#include "qel/facet/pipeline/stage_b/revolutions_step.hpp"

#include "qel/facet/revolve/find_revolutions.hpp"

namespace qel::facet {

void revolutions_step(Polyhedron& model, const EdgeIdSet& known_bad, const std::vector<AxisAlignedRound>& rounds,
                      double tol, std::uint8_t flags, RecognitionResult& result) {
    std::vector<AxisCandidate> axes;
    axes.reserve(rounds.size());
    for (const AxisAlignedRound& r : rounds) axes.push_back({r.centre, r.axis, r.facets});
    find_revolutions(model, known_bad, axes, tol, flags, result);
}

}  // namespace qel::facet
