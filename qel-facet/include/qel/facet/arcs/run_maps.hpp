// The bookkeeping of the arc-seam pass: which faces got worse between two fault
// records, whether deviations grew, the node edge map, the upkeep of both maps
// when a run of edges becomes one edge, and the kind names of its traces.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "qel/core/hash.hpp"
#include "qel/facet/polyhedron.hpp"
#include "qel/facet/polyhedron_incidence.hpp"

namespace qel::facet {

// Vertex id -> the ids of the edges that end at the vertex.
using NodeEdges = std::unordered_map<Id, std::vector<Id>, IdHash>;

// Which check a face fails: the STEP face check (face_valid) or the loop check.
enum class FaultKind : std::uint8_t { step_face = 0, loops = 1 };
using Fault = std::pair<Id, FaultKind>;
using FaultSet = std::unordered_set<Fault, IntHash>;
// Face id -> its (u, v) crossing count, for the faces with a loop fault.
using CrossingRecord = std::unordered_map<Id, std::uint64_t, IdHash>;
// Id -> a deviation; the arc-seam pass keys it by face or by edge.
using DeviationMap = std::unordered_map<Id, double, IdHash>;

// The faces across the edges of a face's loops: for every use of every loop, in
// order, the faces of that edge's uses other than `left_out`, so a neighbour
// comes once per shared use. An edge without an entry is an internal fault.
std::vector<Id> faces_across(const std::vector<step::Loop>& loops, const EdgeFaces& edge_faces, Id left_out);

// The (u, v) crossing count of face f; 0 for a removed face.
std::uint64_t loop_crossings(const Polyhedron& p, Id f);

// The faces whose fault is new, or whose loop fault now crosses more often than
// the record says; ascending, a face once per fault.
std::vector<Id> worse_faces(const FaultSet& after, const FaultSet& before, const CrossingRecord& crossings,
                            const Polyhedron& p);

// The faces of `among` with a fault that `before` does not hold; ascending, a
// face once per fault.
std::vector<Id> new_faults_among(const FaultSet& after, const FaultSet& before, std::span<const Id> among);

// True when some id of the list deviates after by more than `limit` and by more
// than 1e-9 beyond its deviation before (0 when it had none).
bool deviation_grown(std::span<const Id> ids, const DeviationMap& after, const DeviationMap& before, double limit);

// After the run's edges were replaced by edge e (used forward by f1, backward by
// f2): the run's edges leave both maps, e enters them.
void replace_run_in_maps(EdgeFaces& edge_faces, NodeEdges& node_edges, std::span<const Id> interior,
                         Id a, Id b, std::span<const step::EdgeUse> run, Id e, Id f1, Id f2);

// "Plane", "Cylinder", ... "Extrusion".
const char* surface_kind_name(const step::Surface& s);

}  // namespace qel::facet
