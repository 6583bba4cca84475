// Snapping two faces together: the border a face shares with a region is made
// exact by moving each of its nodes to where the surfaces at the node meet.
// Only vertex positions change.
#pragma once

#include <unordered_map>
#include <vector>

#include "qel/facet/force/force_nodes.hpp"

namespace qel::facet {

// Vertex id -> the live faces whose loops pass it, ascending, a face listed once
// per pass.
using NodeFaces = std::unordered_map<Id, std::vector<Id>, IdHash>;

// Moves the nodes that face `other` shares with `region` onto the meeting point
// of the surfaces at each (at most 4 sweeps), as one trial edit; gives the
// largest node displacement or a refusal text, the solid unchanged then.
ForceResult snap_faces(Polyhedron& p, const FaceSet& region, Id other, double tol);

// Per node, the smallest distance to the straight segment of any edge of any
// face at the node that does not end at the node; infinity when there is none.
std::vector<double> node_clearance(const std::vector<Id>& nodes, const NodeFaces& node_faces, const Polyhedron& p);

}  // namespace qel::facet
