// Thread piece formation.
#include "qel/facet/thread/thread_build.hpp"

namespace qel::facet {

double helix_angle(const ThreadBand&, std::size_t, const step::Vec3&) { return 0; }
std::vector<ThreadPiece> zone_pieces(const Polyhedron&, const ThreadBand&) { return {}; }
std::vector<ThreadPiece> split_piece(const Polyhedron&, const ThreadBand&, const EdgeFaces&, const ThreadPiece& p) {
    return {p};
}
std::vector<ThreadPiece> split_by_turn(const Polyhedron&, const ThreadBand&, const ThreadPiece& p, double) {
    return {p};
}
std::vector<ThreadPiece> form_thread_pieces(const Polyhedron&, const ThreadBand&, const EdgeFaces&, double) {
    return {};
}

}  // namespace qel::facet
