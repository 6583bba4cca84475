// Carrying out one tidy proposal: its planned cuts, the move of its faces onto
// its surface, then the crumbs and same-kind neighbours around the new face.
#pragma once

#include <optional>
#include <set>
#include <span>
#include <vector>

#include "qel/facet/force/force_nodes.hpp"
#include "qel/facet/tidy/tidy_candidate.hpp"

namespace qel::facet {

// The largest node move (model units), or the move engine's refusal text with
// every change of the call undone.
ForceResult apply_tidy_candidate(Polyhedron& p, const TidyCandidate& c);

// Replaces face g by one face per edge-connected piece of `cut` and of the rest
// of its triangles; the ids of the faces made from `cut`, [g] when the cut is
// all of g. Nothing when the cut cannot be made; the model may then hold
// partial changes for the caller to roll back.
std::optional<std::vector<Id>> split_by_cut(Polyhedron& p, Id g, const std::set<Id>& cut, double t);

// The edge-connected pieces of a triangle set, in the order of their smallest
// triangle, each breadth-first from it.
std::vector<std::vector<Id>> edge_pieces(std::span<const Triangle> triangles, const std::set<Id>& ids);

// The distance of q from edge e: a Line only across its inside, a Circle
// whole, an Arc only inside its sweep; nothing for a Spline.
std::optional<double> edge_distance(const Polyhedron& p, const step::Vec3& q, Id e);

}  // namespace qel::facet
