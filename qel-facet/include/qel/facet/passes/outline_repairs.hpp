// The outline repairs of the pass "unspike": faces that fail the face check
// because their loops run back along themselves (arcs doubled by a straight
// edge, spikes, necks, thin tips) or because a thin neighbour squeezes them.
// Every repair is a trial edit kept only when fewer faces around are suspect
// (or no sound face turns suspect); none leaves a journal level open.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/polyhedron_incidence.hpp"

namespace qel::facet {

// --- Measures ------------------------------------------------------------------
// The number of faces from slot `from` on (those a trial edit created) that
// fail the face check at tol.
std::uint64_t count_new_suspects(const Polyhedron& p, Id from, double tol);

// The faces of every use of every edge that ends at one of the nodes.
FaceSet faces_at_nodes(const Polyhedron& p, const EdgeFaces& incidence, const std::vector<Id>& nodes);

// What worst_node_distance reads about one node: its Circle and Arc edges and
// the faces around it.
struct NodeContext {
    const std::vector<Id>& arcs;
    const std::vector<step::Edge>& edges;
    const FaceTable& faces;
    const FaceSet& around;
};
// The largest distance of the point from the full circle of each listed edge
// and from the surface of each live face around (undefined distances and NaN
// skipped); 0 when nothing is measured. A listed edge that is no Circle or Arc
// is an internal fault.
double worst_node_distance(const NodeContext& node, const step::Vec3& point);

// --- The pass ----------------------------------------------------------------------
// Moves each node that ends circle or arc edges and lies at least 0.25 tol off
// them or its faces onto its circles, where that brings it within tol and fewer
// faces around are suspect. The pass "unspike" runs unspike_faces next.
void snap_arc_nodes(Polyhedron& p, double tol);

// Runs the repairs below on every face suspect at the start, then unspike in
// mode any on every face with a near contact at 0.1 tol.
void unspike_faces(Polyhedron& p, double tol);

// --- Repairs -----------------------------------------------------------------------
// Splits an arc where a straight edge beside it runs back to a node on it and
// drops the doubled pair from both faces; the number of splits kept.
std::uint64_t split_arcs_at_nodes(Polyhedron& p, Id face, double tol);

// `suspect` works on the face while it fails the face check; `any` also on a
// sound plane face, keeping only spikes that turn neither outline over.
enum class SpikeMode : std::uint8_t { suspect = 0, any = 1 };

// Cuts spikes off the face along the chord of their outer nodes and gives each
// piece to the face across the long leg. The far node must lie within
// off_face x tol of that face; when one face receives more than `limit`
// spikes, the whole call is undone. `incidence` must match the face table on
// entry and matches it again on return.
void unspike(Polyhedron& p, Id face, double tol, double off_face, std::uint64_t limit, SpikeMode mode,
             EdgeFaces& incidence);

// A node of a face's outline closer than tol to an edge of the outline that is
// not near it along the outline.
struct NeckCandidate {
    double distance = 0;
    Id node = 0;
    Id edge = 0;
    bool operator==(const NeckCandidate&) const = default;
};
using NodeEdgePairs = std::set<std::pair<Id, Id>>;  // (node, edge) pairs already tried

// Every neck of the live face whose pair is not in `tried`, nearest first.
std::vector<NeckCandidate> neck_candidates(const Polyhedron& p, Id face, double tol, const NodeEdgePairs& tried);

// The distance of the point from the edge: a Line's segment, an Arc's circle
// within its sweep (else the nearer end), a Spline's 33 samples; none for a
// full Circle.
std::optional<double> on_edge_span(const Polyhedron& p, Id edge, const step::Vec3& point);

// Welds a neck node onto the nearer end of its edge or splits the edge at it;
// at most four attempts; the number kept.
std::uint64_t unneck(Polyhedron& p, Id face, double tol);

// Cuts the thin tip beyond a neck of a one-loop face and forces it onto the
// neighbour sharing most of its outline; true when a tip was cut.
bool cut_tip(Polyhedron& p, Id face, double tol);

// Absorbs one thin one-loop neighbour into the face; the face and the sliver
// make a new face in the next slot. True when a sliver was taken.
bool take_slivers(Polyhedron& p, Id face, double tol);

// Removes the first pair of consecutive opposite uses of one edge (the last
// use paired with the first) while the loop has more than two uses.
void clean_loop(step::Loop& loop);

}  // namespace qel::facet
