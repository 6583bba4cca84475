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
RewriteResult check_rewrite(const Polyhedron& p, const BeginContext& ctx, const std::vector<Id>& moved,
                            const EdgeIdSet& exempt, const std::vector<std::vector<Id>>& groups,
                            const EdgeFaces& incidence, double tol,
                            const std::vector<CollapseCandidate>* collapses = nullptr,
                            const NodeChanges* nodes = nullptr);

}  // namespace qel::facet
