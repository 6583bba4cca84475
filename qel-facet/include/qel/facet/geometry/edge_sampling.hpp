// Points along the curve of an edge, and the angle an Arc edge spans between
// its two end vertices (recomputed from the vertices, never the stored sweep).
#pragma once

#include <cstdint>
#include <vector>

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// The angle in [0, 2 pi) about the arc's axis from vertex a to vertex b; 0 for
// every curve but Arc.
double arc_sweep(const Polyhedron& p, Id edge);

// False only for an Arc edge when T lies outside its angular range widened by tol.
bool within_arc(const Polyhedron& p, Id e, const step::Vec3& t, double tol);

// The n - 1 interior points at the inner divisions of the edge's parameter
// range, from a towards b; neither end vertex is included.
std::vector<step::Vec3> sample_edge(const Polyhedron& p, Id edge, std::uint64_t n);

}  // namespace qel::facet
