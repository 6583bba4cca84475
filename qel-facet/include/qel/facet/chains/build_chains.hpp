// A round chain made into exact faces: every link becomes one Cylinder or Cone
// face closed by end rings it shares with its neighbours (caps, seam partners,
// polygon paths of mesh edges), the caps reshaped along the rings. The model
// is read until the last step, which writes everything at once.
#pragma once

#include <map>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "qel/facet/chains/face_pieces.hpp"
#include "qel/facet/chains/link_preparation.hpp"

namespace qel::facet {

// Makes the seam partners' ends meet: "seam mismatch" or "seam radii differ"
// naming the smaller link (the sector one when only one is full). Recomputes
// every `centre_z` first.
ChainResult reconcile_seams(std::vector<Link>& links, double tol);

// The end rings, one per link end and one for both ends of a seam, and the map
// (link, end) -> ring index.
using RingMap = std::map<std::pair<Id, std::size_t>, Id>;

// The edge ids at each node, so that the edges at a few nodes of a large solid
// are found without reading every edge. It may list an edge at a node it has
// left since (or an id no longer in the table): readers check what it lists.
// It misses none as long as every edge added or changed since it was built has
// been noted.
class NodeEdges {
public:
    explicit NodeEdges(const Polyhedron& model);
    // Lists edge e at its present end nodes.
    void note(const Polyhedron& model, Id e);
    // Notes every edge the open trial edit added or changed.
    void note_edit(const Polyhedron& model);
    // The edges of the model at node v now, ascending.
    std::vector<Id> at(const Polyhedron& model, Id v) const;

private:
    std::vector<std::size_t> start_;  // node v's edges at built_[start_[v] .. start_[v + 1])
    std::vector<Id> built_;
    std::unordered_map<Id, std::vector<Id>, IdHash> noted_;
};

struct EndRings {
    Rings rings;
    RingMap map;
    ChainResult error;
};
// With `nodes`, the cap edges that touch a full link's ring are looked up at
// the ring's nodes instead of read from the whole cap; `edge_faces` must then
// list the uses of the model as it is.
EndRings end_rings(const std::vector<Link>& links, const Polyhedron& model, const EdgeFaces& edge_faces,
                   const NodeEdges* nodes = nullptr);

// "loop pinched at a node" naming link i when a loop of its new face passes a
// node more than once.
ChainResult check_pinches(const std::vector<Link>& links, Id i, const std::vector<PlannedLoop>& loops,
                          const Polyhedron& model, const EdgeFaces& edge_faces);

// The number of faces built (one per link), or the refusal. Before the last
// step a refusal leaves the model unchanged; inside it the caller's journal
// rollback restores it. `edge_faces` is only read.
std::variant<std::size_t, ChainError> build_chains(Polyhedron& model, const EdgeFaces& edge_faces,
                                                   const ChainArgs& args);

}  // namespace qel::facet
