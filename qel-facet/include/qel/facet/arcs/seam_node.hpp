// Moving a node of the model that fitted seam edges end at: arcs turn their
// start or stretch their sweep, splines move their end pole and follow the seam
// of their two faces again.
#pragma once

#include "qel/facet/arcs/run_maps.hpp"
#include "qel/facet/polyhedron.hpp"
#include "qel/facet/polyhedron_incidence.hpp"

namespace qel::facet {

// Puts vertex v at `position` and re-shapes every curved edge that `node_edges`
// lists for it, each saved in the journal first. Lines, full circles and closed
// arcs keep their curves.
void move_seam_node(Polyhedron& p, const EdgeFaces& edge_faces, const NodeEdges& node_edges, Id v,
                    const step::Vec3& position, double tol);

}  // namespace qel::facet
