// The pieces a chain's new faces are assembled from: the end rings of the
// links, planned loops of ring edges and existing mesh edges, the cap faces
// that give up a run of mesh edges to a ring edge, and the small lookups the
// chain steps share. Only ring_edge and splice_cap change the model.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "qel/facet/chains/end_edges.hpp"
#include "qel/facet/chains/link.hpp"
#include "qel/facet/chains/polygon_ends.hpp"

namespace qel::facet {

// The outline of one link end: a curve (a circle, or an arc between two
// corners) or, with `polygon`, a path of existing edges.
struct EndRing {
    EndVertex first = NewVertex{};
    step::Curve curve{};
    std::optional<EndVertex> second;
    std::optional<PolygonEnd> polygon;
};
using Rings = std::vector<EndRing>;

// One item of a planned loop: kind 0 an existing edge, kind 1 an end ring to
// be made into an edge; forward when the loop runs from the edge's a to its b.
struct LoopItem {
    std::uint32_t kind = 0;
    Id id = 0;
    bool forward = true;
    bool operator==(const LoopItem&) const = default;
};
using PlannedLoop = std::vector<LoopItem>;

// A link's new face until it is added: its surface, its link and its loops.
struct NewFace {
    step::Surface surface{};
    Id link = 0;
    std::vector<PlannedLoop> loops;
};

// One step of a side path: from a node to the next along an edge.
struct SideStep {
    Id from = 0;
    Id to = 0;
    Id edge = 0;
    bool forward = true;
    bool operator==(const SideStep&) const = default;
};
using SidePath = std::vector<SideStep>;

using EdgeIdHashSet = std::unordered_set<Id, IdHash>;
using RingEdgeMemo = std::unordered_map<Id, Id, IdHash>;

// The loop piece of ring n: one ring item, or a polygon's path (backwards:
// reversed with every direction inverted).
PlannedLoop ring_items(const Rings& rings, Id n, bool forward);
// The first (which = 0) or second corner of ring n; a full circle's second is its first.
EndVertex ring_corner(const Rings& rings, Id n, int which);
step::Vec3 vertex_point(const Points& vertices, const EndVertex& v);
// The node of a corner that is an existing or moved vertex; internal fault for a new one.
Id corner_node(const EndVertex& v);
// The edge of an item: kind 0 its id; kind 1 the ring's edge, made once per
// ring with its corner vertices made once per corner.
Id ring_edge(RingEdgeMemo& memo, EndVertexMemo& vertex_memo, const Rings& rings, Polyhedron& model,
             const LoopItem& item);
std::vector<step::Loop> make_loops(const std::vector<PlannedLoop>& loops, RingEdgeMemo& memo,
                                   EndVertexMemo& vertex_memo, const Rings& rings, Polyhedron& model);
// The loop that each edge of a face with many loops held when they were
// listed, by edge id: a guess that spares splice_cap reading every loop of a
// large cap (a plate's side with a loop per hole) for each chain.
struct LoopGuesses {
    std::unordered_map<Id, std::uint32_t, IdHash> loop;
};
// The guesses for the model's faces of at least `kManyLoops` loops.
LoopGuesses loop_guesses(const Polyhedron& model);

// Replaces the stretch of uses of the run's edges in the first cap loop that
// has any by one use of `edge`; "run not found in cap" or "run not contiguous".
// With `guesses` and `edge_faces` (the uses as they were before this build
// changed the model), the guessed loop of the run is taken once the incidence
// shows that it holds every use the cap makes of the run's edges; otherwise
// the loops are read in order.
std::optional<std::string> splice_cap(Polyhedron& model, Id cap, const FaceSet& run, Id edge, bool forward,
                                      const LoopGuesses* guesses = nullptr, const EdgeFaces* edge_faces = nullptr);
// The nodes of both side paths and of both ends.
std::unordered_set<Id, IdHash> outline_nodes(const Link& link, const Polyhedron& model, const SidePath& path0,
                                             const SidePath& path1);
// Appends, as planned loops, the raw loops that touch no outline node.
void free_loops(const std::vector<step::Loop>& raw_loops, const Polyhedron& model,
                const std::unordered_set<Id, IdHash>& outline, std::vector<PlannedLoop>& out);
std::vector<std::vector<Id>> new_face_tris(const std::vector<NewFace>& new_faces, const Polyhedron& model,
                                           const std::vector<Link>& links);
// The node pairs of the loop's kind-0 items, in loop direction.
std::vector<std::pair<Id, Id>> item_pairs(const PlannedLoop& items, const Polyhedron& model);
FaceSet edges_facing(const std::vector<BorderEdge>& border, Id g);
// True when the node is a node of a polyside or end plane of the link.
bool on_side_face(const Link& link, const Polyhedron& model, Id node);
bool is_polyside(const std::vector<Link>& links, Id i, Id g);
// "plane [x, y, z]", "cyl", "cone" or "other".
std::string surface_label(const step::Surface& surface);

}  // namespace qel::facet
