// The first steps of building a round chain: a link per round, face sets
// cleaned of pinch nodes and enlarged by sliver triangles, the refusal of a
// chain whose facets another chain took, every link's ends classified, polygon
// ends spread to the links that continue them, and the axes snapped onto
// tangency. Nothing here changes the model.
#pragma once

#include <optional>
#include <set>
#include <span>
#include <vector>

#include "qel/facet/chains/end_edges.hpp"
#include "qel/facet/chains/link.hpp"
#include "qel/facet/chains/snap_axes.hpp"

namespace qel::facet {

class NodeEdges;
struct LoopGuesses;

// One chain as stage B hands it over.
struct ChainArgs {
    std::span<const Shape> rounds;       // in chain order; a round's position is its link id
    double tol = 0;                      // the run's distance tolerance
    double angle_tol = 0;                // the run's angular tolerance, degrees
    std::vector<LinkPair> pairs;         // links found touching
    std::set<Id> unify;                  // links that absorb slivers and take side runs
    std::set<Id> pinched;                // links trimmed at pinch nodes first
    const FaceSet* chain_faces = nullptr;  // every facet of every chain about to be built, held by the caller
    const NodeEdges* nodes = nullptr;      // the caller's edges by node, up to date, if it keeps them
    std::vector<Id>* written = nullptr;    // if given, receives the old nodes the build may move
    const LoopGuesses* loop_guesses = nullptr;  // the caller's guesses of the caps' loops, if it keeps them
};

// The link of round i, its faces the round's facets (no trim).
Link make_link(const ChainArgs& args, Id i);

// Up to four passes that drop the faces touching nodes the border passes more
// than once, unless a pass would drop more than 5 % of the faces.
void trim_pinches(Link& link, const Polyhedron& model, const EdgeFaces& edge_faces);

// Every unify link takes the sliver triangles along its border that belong to
// no chain. Removed faces of a link are passed over.
void absorb_slivers(std::vector<Link>& links, const Polyhedron& model, const EdgeFaces& edge_faces,
                    const FaceSet& chain_faces);

// "facets taken by a blend" naming the first link with a removed face.
ChainResult check_taken_facets(const std::vector<Link>& links, const Polyhedron& model);

// Every face of every link -> its link (a later link wins).
FaceOwner face_owners(const std::vector<Link>& links);
// The round of every link as it is now.
std::vector<Shape> shape_snapshot(const std::vector<Link>& links);

// open_ends over every link in order, with the link and polyedge trace lines.
ChainResult classify_ends(std::vector<Link>& links, const Polyhedron& model, const EdgeFaces& edge_faces,
                          double angle_tol);

// Polygon ends spread along seams and raw neighbours until nothing changes.
ChainResult follow_polygon_ends(std::vector<Link>& links, const Polyhedron& model, const EdgeFaces& edge_faces);

// All of the above in order, then snap_axes. On a refusal the links are as
// far as they got.
struct PreparedLinks {
    std::vector<Link> links;
    ChainResult error;
};
PreparedLinks prepare_links(const Polyhedron& model, const EdgeFaces& edge_faces, const ChainArgs& args);

}  // namespace qel::facet
