// The first polyhedron of a mesh: planar faces bounded by straight edges, with
// the mesh kept beside them.
#pragma once

#include <span>

#include "qel/facet/mesh/planar_regions.hpp"
#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// Builds the polyhedron of a triangle mesh. Vertices on one 1e-6 grid point
// become one; triangle sides shorter than 1e-4 are merged away; flat triangles
// whose corner lies on their opposite side are flipped away; faces are the
// planar regions grown within `tol` (never across a `labels` boundary); edges
// standing upright on their face's plane are collapsed and the faces rebuilt;
// T-junctions between faces are repaired. The polyhedron's `triangles` are the
// input triangles with merged corners (same count and order), its `orig` the
// deduplicated positions. Never refuses; a corner beyond the vertex list or a
// short `labels` list is an internal fault.
Polyhedron build_polyhedron(std::span<const step::Vec3> vertices, std::span<const Triangle> triangles, double tol,
                            const Labels* labels = nullptr);
// The same build over tables the caller gives up: they are rewritten in place
// and become the polyhedron's, so the build does not hold the mesh twice.
Polyhedron build_polyhedron(Points&& vertices, std::vector<Triangle>&& triangles, double tol,
                            const Labels* labels = nullptr);

}  // namespace qel::facet
