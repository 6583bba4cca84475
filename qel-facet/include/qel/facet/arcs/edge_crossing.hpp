// Whether a fitted edge comes too close to another edge of a face's loops
// anywhere but at the vertices they share.
#pragma once

#include <array>
#include <span>

#include "qel/facet/arcs/run_measures.hpp"
#include "qel/facet/geometry/edge_sampling.hpp"

namespace qel::facet {

// Vertex a, the 15 inner points at sixteenths of the edge, vertex b.
using EdgePolyline = std::array<step::Vec3, 17>;
EdgePolyline edge_polyline(const Polyhedron& p, Id e);

// True when a listed vertex lies closer than tol to T.
bool near_any_vertex(const Polyhedron& p, std::span<const Id> vertices, const step::Vec3& t, double tol);

// True when edge e comes within tol of an edge of live face f's loops (e itself
// and the edges of `skip` left out) other than at a shared end vertex.
bool edge_crosses_face(const Polyhedron& p, Id f, Id e, double tol, const EdgeSet& skip);

}  // namespace qel::facet
