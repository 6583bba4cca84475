// Thread face building.
#include "qel/facet/thread/thread_build.hpp"

namespace qel::facet {

void drop_removed_facets(const Polyhedron&, ThreadBand&) {}
std::optional<step::Surface> thread_piece_surface(const Polyhedron&, const ThreadBand&, const ThreadPiece&, double) {
    return std::nullopt;
}
void build_thread_faces(Polyhedron&, ThreadBand, const EdgeIdSet&, double, RecognitionResult&) {}

}  // namespace qel::facet
