// The passes that collapse short straight edges of face outlines onto one of
// their end nodes: reversals (needles at plane-face corners), fins (thin
// detours of a border between two faces), upright steps of plane faces and
// edges shorter than the tolerance. Also the services they share.
#pragma once

#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/polyhedron_incidence.hpp"

namespace qel::facet {

void collapse_reversals(Polyhedron& p, double tol);
void remove_fins(Polyhedron& p, double tol);
void collapse_upright(Polyhedron& p, double tol);
void collapse_short(Polyhedron& p, double tol);

// Both end nodes of every edge other than a Line used by a live face.
std::set<Id> pinned_nodes(const Polyhedron& p);

// Collapses the straight edge e (ends differ, `preferred` one of them) onto
// `preferred`, or onto the other end when only that one is pinned; nothing when
// both are. A collapse removes e's entry from the map. Traced as
// "  {label} collapse: edge ..." whenever a collapse was tried.
bool collapse_keeping(Polyhedron& p, EdgeFaces& incidence, const std::set<Id>& pinned, Id e, Id preferred,
                      std::string_view label);

// The next edge at or after `it` (which is advanced past it) that is a Line
// between two different vertices lying strictly closer than `limit`.
std::optional<Id> next_short_edge(EdgeFaces::const_iterator& it, EdgeFaces::const_iterator end,
                                  const std::vector<step::Edge>& edges, const Points& vertices, double limit);

// Node id -> the positions the node stands for after absorbing others.
using PointMap = std::unordered_map<Id, Points, IdHash>;

// For each node in order its points in `map`, else its own position; then the
// `further` points.
Points node_points(const std::vector<Id>& nodes, const PointMap& map, const Points& vertices,
                   const Points& further = {});

// The unit Newell normal of the face's first loop (zero when degenerate);
// nothing for a removed face. A face without loops is an internal fault.
std::optional<step::Vec3> face_normal(const Polyhedron& p, Id f);

}  // namespace qel::facet
