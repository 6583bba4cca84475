// Thread bands in stage B: all bands are found on the model as the chains left
// it, then built one after the other, each on the model the previous left.
#include "qel/facet/pipeline/stage_b/threads_step.hpp"

#include "qel/facet/thread/thread_build.hpp"

namespace qel::facet {

void threads_step(Polyhedron& model, const EdgeIdSet& known_bad, double tol, RecognitionResult& result) {
    for (ThreadBand& band : find_thread_bands(model, tol)) build_thread_faces(model, std::move(band), known_bad, tol, result);
}

}  // namespace qel::facet
