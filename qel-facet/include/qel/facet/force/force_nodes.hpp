// The node-move engine behind every force operation: moves the nodes of a face
// set onto a target surface (where it meets the surfaces of the other faces at
// each node), checks that the set's border stays on the target and that no
// neighbouring face folds, turns, crosses or changes, and replaces the set by
// one face on the target. It succeeds completely or leaves the solid as it was.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/polyhedron_incidence.hpp"

namespace qel::facet {

// Starts of the engine since the last TIME line; the engine adds one at every
// start, the pipeline's checkpoint reads and clears it.
extern std::atomic<std::uint64_t> force_count;

// The largest node displacement of a force (model units), or its refusal text.
using ForceResult = std::variant<double, std::string>;

inline bool forced(const ForceResult& r) { return std::holds_alternative<double>(r); }

// Moves the nodes of `faces` onto `target` and rewrites the set as one face on
// it (appended as the last face slot). `keep` names a face of the set that
// stays where it is when it already lies on the target; no node moves farther
// than `limit`; a point within `tol` of a surface lies on it; with `only_off`
// a node already on every surface at it stays put. `edge_faces` must be current
// for the solid and is kept current after a success and after a refusal. Runs
// as one nested trial edit. Adds one to force_count at every call. Facets
// that stand across the target refuse the move unless their nodes all lie
// within tol/2 of it and it is a plane, or, with `slivers`, the moved faces
// have less area than a face needs.
ForceResult force_nodes(Polyhedron& poly, FaceSet faces, step::Surface target, std::optional<Id> keep, double limit,
                        double tol, bool only_off, EdgeFaces& edge_faces, bool slivers = false);

// force_nodes over a fresh edge incidence map of the solid.
ForceResult force_onto(Polyhedron& p, FaceSet faces, step::Surface target, std::optional<Id> keep, double limit,
                       double tol, bool only_off);

// The position of every loop node of every face of the set: faces ascending,
// nodes in loop order, a node met twice given twice; a removed face gives none.
std::vector<step::Vec3> face_set_points(const Polyhedron& poly, const FaceSet& faces);

}  // namespace qel::facet
