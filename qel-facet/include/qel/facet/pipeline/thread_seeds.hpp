// What the thread modes of the pipeline need around the rebuild of a snapped
// model: seed labels that keep each thread's triangles in faces of their own,
// and the connected groups of faces that lie on one of a thread's cylinders or
// cones.
#pragma once

#include <span>
#include <vector>

#include "qel/facet/mesh/planar_regions.hpp"
#include "qel/facet/polyhedron.hpp"
#include "qel/facet/thread/cosmetic_thread.hpp"

namespace qel::facet {

// Per triangle g + 1 when its three corners moved for thread g (the last thread
// listing a node wins) and they span more than tol / 100 along its axis, else 0.
Labels mark_moved_nodes(std::span<const CosmeticThread> threads, std::span<const step::Vec3> old_positions,
                        std::span<const step::Vec3> new_positions, std::span<const Triangle> triangles, double tol);

// The candidate faces whose centroid and corners lie within tol of the
// Cylinder or Cone (measured across the axis), in edge-connected groups in
// ascending order of their smallest id; empty for any other surface kind.
std::vector<FaceSet> facets_on_round(const Polyhedron& model, std::span<const Id> candidates,
                                     const step::Surface& surface, double tol);

}  // namespace qel::facet
