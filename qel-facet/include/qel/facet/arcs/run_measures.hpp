// Measures the arc-seam pass takes before and after it puts a fitted edge in
// place of a run: how many faces around are faulty, and how far edges and nodes
// stray from the surfaces of their faces.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "qel/facet/arcs/run_maps.hpp"

namespace qel::facet {

using EdgeSet = std::unordered_set<Id, IdHash>;
// Face id -> faulty or not, as last computed.
using FaultCache = std::unordered_map<Id, bool, IdHash>;

// The largest distance of the edge's points at a quarter, half and three
// quarters from the surfaces of its live faces (missing and NaN distances
// skipped, 0 without any); nothing for a seam whose two uses are of one face.
std::optional<double> edge_offset(const Polyhedron& p, Id e, const FaceUses& uses);

// edge_offset of every straight edge of the map (seams of one face left out).
DeviationMap edge_offsets(const Polyhedron& p, const EdgeFaces& edge_faces);

// The largest edge_offset of the edges at nodes v1 and v2 that are not in
// `skip`, curved ones included; 0 without any.
double node_edges_offset(const Polyhedron& p, const EdgeFaces& edge_faces, const NodeEdges& node_edges, Id v1,
                         Id v2, const EdgeSet& skip);

// A node and the faces around it.
struct NodeRecord {
    Id vertex = 0;
    FaceSet faces;
};

// Per record, per face in ascending id: the node's distance from the face's
// surface, infinity for a removed face or an undefined distance.
std::vector<double> node_offsets(const Polyhedron& p, const std::vector<NodeRecord>& nodes);

// Whether each check fails, in the order given: the STEP face check at tol
// or the loop check of a live face. Checks of faces with many edge uses in
// all run on the workers; the answers are the same either way.
std::vector<char> checks_failed(const Polyhedron& p, double tol, std::span<const Fault> checks);

// Large plane faces as they were when they last passed both checks: per loop,
// its uses with their edges and the positions of the edges' ends. A later
// check of such a face compares its loops with these: the loops that are the
// same (in the same order) pass among themselves as they did, so only the
// changed loops and the loops that come near them are checked again, which
// gives the same answer as checking the whole face. A cap with hundreds of
// hole loops is checked after each edit of its outer loop.
struct SoundLoops {
    struct Use {
        step::EdgeUse use;
        step::Edge edge;
        step::Vec3 a{};
        step::Vec3 b{};
        bool operator==(const Use&) const = default;
    };
    struct Record {
        step::Surface surface;
        double tol = 0;
        std::vector<std::vector<Use>> loops;
    };
    std::unordered_map<Id, Record, IdHash> faces;
};

// The number of faces of the set that fail the STEP face check at tol or the
// loop check; each face is judged once per cache (removed faces are sound).
// With `sound`, large plane faces are checked against it (and recorded in it
// when they pass); the count is the same.
std::uint64_t count_faulty_faces(const Polyhedron& p, const FaceSet& faces, double tol, FaultCache& cache,
                                 SoundLoops* sound = nullptr);

// Whether face f is a live plane face large enough for plane_face_faulty:
// one whose checks would spread over the workers.
bool large_plane_face(const Polyhedron& p, Id f);

// Whether a large plane face fails either check, checking only what changed
// since `sound` last recorded it; the face is recorded when it passes. Exposed
// for tests.
bool plane_face_faulty(const Polyhedron& p, Id face, double tol, SoundLoops& sound);

}  // namespace qel::facet
