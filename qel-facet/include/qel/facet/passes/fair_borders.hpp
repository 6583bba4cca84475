// Border fairing: the straight-edge borders between two analytic faces still
// zigzag where the mesh put their nodes; their inner nodes are smoothed and
// put back onto both surfaces.
#pragma once

#include <cstdint>
#include <vector>

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// Fairs every open chain of straight border edges between two analytic faces;
// the number of chains whose new positions were kept.
std::uint64_t fair_borders(Polyhedron& p, double tol);

// The live faces of the set that fail the face check at tol or whose loops
// check_face_loops refuses, ascending.
FaceSet suspect_faces(const FaceSet& faces, double tol, const Polyhedron& p);

// The (u, v) crossing count of each face of the set, in set order; 0 for a
// removed slot.
std::vector<std::uint64_t> uv_crossing_counts(const FaceSet& faces, const Polyhedron& p);

}  // namespace qel::facet
