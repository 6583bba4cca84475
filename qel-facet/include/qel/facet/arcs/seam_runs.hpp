// The runs of the arc-seam pass: chains of straight border edges between two
// faces, each to become one exact edge.
#pragma once

#include <unordered_map>
#include <vector>

#include "qel/facet/arcs/run_maps.hpp"

namespace qel::facet {

// A chain of border edges between face a (whose loop gives their order and
// direction) and face b, a < b. Its key is the id of its first edge.
struct SeamRun {
    std::vector<step::EdgeUse> edges;
    Id face_a = 0;
    Id face_b = 0;
    bool closed = false;
    Id key() const { return edges.front().edge; }
    bool operator==(const SeamRun&) const = default;
};

// Every edge of the map listed at its end nodes (once at a closed edge's one
// node), edges in ascending id.
NodeEdges node_edges_of(const Polyhedron& p, const EdgeFaces& edge_faces);

// The runs of the model, each collected from its lower face: per live face in
// ascending id and per loop, a loop that borders one face all round through
// nodes of two edges each is one closed run; otherwise each stretch of straight
// edges to one face, broken where a node has other than two edges, is an open run.
std::vector<SeamRun> collect_runs(const Polyhedron& p, const EdgeFaces& edge_faces, const NodeEdges& node_edges);

}  // namespace qel::facet
