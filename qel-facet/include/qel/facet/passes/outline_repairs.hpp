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

// --- Shared incidence ---------------------------------------------------------------
// The edge incidence the outline repairs share over a pass: the incidence map,
// the number of bad edges in it (as bad_edges counts them) and, per vertex,
// the edges that have ended there, so that the faces at a few nodes cost their
// neighbourhood, not the model. It shows the solid as it is while no trial
// edit of the repair is open: a repair hands in its changes (take_changes)
// just before it commits its outermost trial edit, and asks about the solid
// inside a trial edit only through a TrialView.
class RepairIncidence {
public:
    explicit RepairIncidence(const Polyhedron& p);
    // Takes a map that matches the face table.
    RepairIncidence(const Polyhedron& p, EdgeFaces map);

    const EdgeFaces& map() const noexcept { return map_; }
    EdgeFaces take_map() && noexcept { return std::move(map_); }
    // What faces_at_nodes gives for the map, read from the nodes' edges only.
    FaceSet faces_at_nodes(const Polyhedron& p, const std::vector<Id>& nodes) const;
    // The faces that use the edge, ascending, each once.
    std::vector<Id> users(Id edge) const;
    // Whether every edge in use has exactly two uses of opposite direction
    // (outside a TrialView).
    bool no_bad_edges() const noexcept { return bad_ == 0; }

    // As refresh_edge_faces, keeping the count and the vertex index with it.
    void refresh(const Polyhedron& p, const std::vector<Id>& faces, std::vector<Id> edges);
    // Takes in everything the innermost open trial edit changed; called just
    // before that edit is committed, with the map as it was at its begin.
    void take_changes(const Polyhedron& p);
    // With QF_JOURNAL_CHECK set: internal fault when the map, the count or
    // the vertex index is out of date. Without it: nothing.
    void check(const Polyhedron& p) const;

private:
    friend class TrialView;
    std::size_t bad_at(Id edge) const;
    void index_edge(const Polyhedron& p, Id edge);
    void index_all(const Polyhedron& p);

    EdgeFaces map_;
    std::size_t bad_ = 0;
    // Per vertex: edges that ended there when the index saw them; a query
    // checks the edge's ends as they are now.
    std::vector<std::vector<Id>> at_vertex_;
};

// For its lifetime, makes a RepairIncidence show the solid as the open trial
// edits left it, `outer` being the outermost of them (the one whose begin the
// incidence matches); the destructor puts the map back as it was at that
// begin, rebuilding every entry the view touched or a call through map()
// changed from the faces' copies at the outer begin.
class TrialView {
public:
    TrialView(RepairIncidence& incidence, const Polyhedron& p, const Journal* outer);
    ~TrialView();
    TrialView(const TrialView&) = delete;
    TrialView& operator=(const TrialView&) = delete;

    // The map as the open edits left it, for a call that keeps it up to date
    // through edits of its own; update() must follow such a call.
    EdgeFaces& map() noexcept { return incidence_.map_; }
    // Takes in the edits made since the view opened or last updated.
    void update();
    // Whether every edge in use has exactly two uses of opposite direction.
    bool no_bad_edges() const;

private:
    using Slot = const std::optional<step::Face>*;
    Slot face_at_outer_begin(Id f) const;
    Slot face_now(Id f) const;
    // The uses of the view's edges by the view's faces as `face` gives them,
    // ordered by edge, then face, then loop order.
    template <class FaceOf>
    std::vector<std::pair<Id, FaceUse>> uses_by_view_faces(FaceOf face) const;
    template <class FaceOf>
    void rebuild(FaceOf face);

    RepairIncidence& incidence_;
    const Polyhedron& p_;
    const Journal* outer_;
    std::vector<const Journal*> levels_;  // innermost first, up to outer
    std::vector<Id> faces_;  // every face the view has seen changed since the outer begin, ascending
    std::vector<Id> edges_;  // every edge those faces used at the outer begin or since, ascending
};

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
// mode any on every face with a near contact at 0.1 tol, then take_teeth on
// every face.
void unspike_faces(Polyhedron& p, double tol);

// --- Repairs -----------------------------------------------------------------------
// Each repair comes twice: with a RepairIncidence that matches the solid on
// entry and matches it again on return, and without, building its own.
// Splits an arc where a straight edge beside it runs back to a node on it and
// drops the doubled pair from both faces; the number of splits kept.
std::uint64_t split_arcs_at_nodes(Polyhedron& p, Id face, double tol);
std::uint64_t split_arcs_at_nodes(Polyhedron& p, Id face, double tol, RepairIncidence& incidence);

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
void unspike(Polyhedron& p, Id face, double tol, double off_face, std::uint64_t limit, SpikeMode mode,
             RepairIncidence& incidence);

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
std::uint64_t unneck(Polyhedron& p, Id face, double tol, RepairIncidence& incidence);

// Cuts the thin tip beyond a neck of a one-loop face and forces it onto the
// neighbour sharing most of its outline; true when a tip was cut.
bool cut_tip(Polyhedron& p, Id face, double tol);
bool cut_tip(Polyhedron& p, Id face, double tol, RepairIncidence& incidence);

// Absorbs one thin one-loop neighbour into the face; the face and the sliver
// make a new face in the next slot. True when a sliver was taken.
bool take_slivers(Polyhedron& p, Id face, double tol);
bool take_slivers(Polyhedron& p, Id face, double tol, RepairIncidence& incidence);

// Straightens the teeth along the face's loops: where a loop runs out along
// straight edges (two to eight) to a tip and back to a vertex nearer than tol
// (and than a quarter of the way to the tip or back) to where it left, each
// side within tol of the other, and the one face across both sides runs
// round the same tip the other way, both loops run along the tooth's base
// instead; the tooth goes to the face it poked into, with its mesh triangles
// where the loops run along mesh sides (a face that was the tooth alone
// goes). Where one face lies across the way out and another across the way
// back, and the first comes to the tip from beyond it, the tooth is the face's
// own thin spike between the two: the face runs along the base, and the spike
// goes to the first, whose loop comes back from the tip along the way back.
// The two faces changed get new slots, the face's own first; returns the
// number of teeth straightened. With `thin`, the teeth taken are thin corners
// instead: two straight edges whose base is tol or longer, the shorter ending
// within 0.3 tol of the longer (noise that lifts a column's end node past a
// wedge narrower than itself leaves such a sliver, which a reader sees as the
// loop crossing itself); they go as the teeth do.
std::uint64_t take_teeth(Polyhedron& p, Id face, double tol, RepairIncidence& incidence, bool thin = false);
// Whether some loop of the face has a tooth or spike of the shape take_teeth
// looks for, whatever faces lie across it: no tooth, nothing for take_teeth to
// take (with `thin`, a thin corner). Reads the face alone.
bool has_tooth(const Polyhedron& p, Id face, double tol, bool thin = false);

// dissolve_node over the faces at the edge's ends, as the open trial edits
// (the outermost `outer`) left them: what dissolve_node_everywhere does, read
// from the neighbourhood.
bool dissolve_node_near(Polyhedron& p, Id e, Id K, RepairIncidence& incidence, const Journal* outer);

// Removes the first pair of consecutive opposite uses of one edge (the last
// use paired with the first) while the loop has more than two uses.
void clean_loop(step::Loop& loop);

}  // namespace qel::facet
