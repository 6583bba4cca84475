// The cutting machinery that the run-out and corner cuts of a thread band
// share: facets of the band's facet set whose edges cross a cut surface are
// split along it (crossing edges first, then the facets between their two cut
// nodes), and the cut facet set is assigned to the profile again.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <unordered_set>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/thread/thread_bands.hpp"

namespace qel::facet::thread_cuts {

// A cut surface as the cuts read it: the signed offset of a point from it, or
// nothing when the point lies out of the cut's reach; whether a crossing point
// lies on the cut (a further test beyond the offset, given the crossing and
// the edge it lies on); two lengths; which edges that a face outside the
// facet set uses may still be cut (none when empty); and which facets that
// pass the cut at two of their own nodes, with no edge across it, are split
// between them (none when empty).
struct CutSurface {
    std::function<std::optional<double>(const step::Vec3&)> offset;
    std::function<bool(const step::Vec3&, Id)> on_cut;
    double line_tol = 0;  // offsets within this count as on the cut
    double snap = 0;      // a crossing this near an edge end, or an end this near the cut, takes the end
    std::function<bool(Id)> shared_cut{};
    std::function<bool(Id)> split_at_nodes{};
};

// Every live single-loop facet of the set, ascending, one of whose loop edges
// has both ends in reach and offsets beyond the line tolerance on opposite
// sides, or that `split_at_nodes` names and whose outline passes the cut at
// exactly two of its nodes with nodes beyond the line tolerance on both sides.
std::vector<Id> crossing_facets(const Polyhedron& model, const FaceSet& facets, const CutSurface& cut);

// The crossing points of the facets' edges, and the edge ends that serve as
// cut nodes instead. An edge that the incidence map does not hold is never
// cut, nor is one that a face outside the set uses unless the cut's
// `shared_cut` allows it (the outside face then only gains the node). An end
// is a cut node only of the facets whose own edge crossed there: a vertex just
// off the cut where a neighbour's edge crossed is no crossing of a facet whose
// outline stays on one side of the cut there.
struct Crossings {
    std::map<Id, step::Vec3> points;  // edge id -> crossing point
    std::map<Id, Id> ends;            // edge id -> the end its crossing was taken at
};
Crossings crossings_of(const Polyhedron& model, const FaceSet& facets, const std::vector<Id>& crossing,
                       const EdgeFaces& incidence, const CutSurface& cut);

// Drops each crossing point whose edge `must_split` names and that a facet of
// the set on the edge would not be split at (the facet would not have exactly
// two cut nodes), until every one left is split on both sides.
void drop_unsplit(const Polyhedron& model, const FaceSet& facets, Crossings& found, const EdgeFaces& incidence,
                  const CutSurface& cut, const std::function<bool(Id)>& must_split);

// Splits every crossing edge at a new vertex (ascending edge id), then every
// crossing facet with exactly two cut nodes between them; the two parts replace
// the facet in the set (and are added to `parts` when given). A facet with more
// cut nodes is split where its outline passes the cut when that is clear: two
// passages, two lobes beyond the cut meeting at one node (three parts), or an
// outline that zigzags across the cut, split along the cut between its
// passages and touches.
// Returns how many facets were split.
unsigned apply_cuts(Polyhedron& model, FaceSet& facets, const std::vector<Id>& crossing, const Crossings& found,
                    const CutSurface& cut, std::vector<Id>* parts = nullptr);

// Every facet of the band's groups and rest, once.
FaceSet band_facets(const ThreadBand& band);

// The live facets of the set assigned to the band's profile again (a facet
// that `sides` names goes to its segment when it fits it): a band with the same
// profile, ramps and helix, or nothing when the assignment fails.
std::optional<ThreadBand> reassign(const Polyhedron& model, const ThreadBand& band, const FaceSet& facets,
                                   double tol, const std::map<Id, std::size_t>& sides = {});

}  // namespace qel::facet::thread_cuts
