// Whether the result of a face rewrite may stand: closed and two-sided along
// the edges it touched, no straight facet edge sagging off a curved surface, no
// arc cutting its own plane loop, and no loop pinched or crossed by a move.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/rewrite/moved_faces.hpp"
#include "qel/facet/rewrite/rewrite_error.hpp"

namespace qel::facet {

// What the open trial edit kept at begin.
struct BeginContext {
    std::shared_ptr<const Points> positions;  // the vertex table at begin
    std::uint64_t face_count = 0;             // face slots at begin
};
// The context of the innermost open trial edit; internal fault "no journal" without one.
BeginContext begin_context(const Polyhedron& p);

// Refuses with "result not manifold", "facet boundary sags off the surface",
// "arc crosses its plane loop" or "result pinched" (a move brought a node onto
// another or onto a side, or a new face's loops pass one node twice). `moved` is moved_faces after
// healing; `groups` only name the region of a non-manifold edge; `incidence`
// must already describe the current faces. `collapses`, when given, are
// collapse_candidates of the solid as it is, which the caller found already;
// `nodes`, when given, the node changes of the solid as it is.
// `arcs_at_begin`, when given, lists the edges that held an arc at begin
// (ascending): a moved plane face is then read for arcs only when the
// incidence shows it uses one, where a face with hundreds of loops would
// otherwise be read whole for each edit that touches it.
RewriteResult check_rewrite(const Polyhedron& p, const BeginContext& ctx, const std::vector<Id>& moved,
                            const EdgeIdSet& exempt, const std::vector<std::vector<Id>>& groups,
                            const EdgeFaces& incidence, double tol,
                            const std::vector<CollapseCandidate>* collapses = nullptr,
                            const NodeChanges* nodes = nullptr, const std::vector<Id>* arcs_at_begin = nullptr);

// The edges that hold an arc, ascending.
std::vector<Id> arc_edges(const Polyhedron& p);

// The edges that hold an arc now, ascending, from those that did at the begin
// of the innermost open trial edit: the edit changed only the edges it saved
// and the ones it added. Internal fault "no journal" without an open edit;
// with QF_JOURNAL_CHECK, "arc edges out of date" when a scan of every edge
// disagrees.
std::vector<Id> arc_edges_now(const Polyhedron& p, const std::vector<Id>& at_begin);

}  // namespace qel::facet
