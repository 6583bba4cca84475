// The middle phase of a face rewrite: collapse the edges that moving nodes
// shrank or doubled back, refresh the edge incidence, run the rewrite checks
// and check that every corner still lies on its face's surface.
#pragma once

#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/rewrite/rewrite_error.hpp"

namespace qel::facet {

// Works inside the caller's open trial edit (internal fault "no journal"
// without one) and never closes it. Refuses with the texts of check_rewrite or
// "corner off its face". `written`, when given, lists every old node the edit
// may have moved since begin: the moved nodes are then looked for among those
// only (QF_JOURNAL_CHECK compares with the whole vertex table).
// `arcs_at_begin`, when given, lists the edges that held an arc at begin, for
// check_rewrite.
RewriteResult heal_rewrite(Polyhedron& p, EdgeFaces& incidence, const std::vector<Id>& extra_edges,
                           const EdgeIdSet& exempt, const std::vector<std::vector<Id>>& groups, double tol,
                           const std::vector<Id>* written = nullptr, const std::vector<Id>* arcs_at_begin = nullptr);

// True when an end vertex or one of seven sample points of some edge of the
// face lies more than 4 x tol from the face's surface.
bool corner_off_face(const Polyhedron& p, const step::Face& face, double tol);

}  // namespace qel::facet
