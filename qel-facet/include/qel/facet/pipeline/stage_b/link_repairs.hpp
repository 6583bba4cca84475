// The two simpler replacements the chain step tries for a link that failed:
// its edge-connected pieces that are rounds in full, or the link without the
// facets at the pinch nodes of its face set. Both only read the model.
#pragma once

#include <optional>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/rounds/shape.hpp"

namespace qel::facet {

// The pieces of the link that describe as rounds with every facet fitting, in
// piece order; empty with fewer than two pieces or when no piece is a round.
std::vector<Shape> split_link(const Polyhedron& model, const EdgeFaces& edge_faces, const Shape& link, double tol,
                              double angle);

// The link measured again without the faces at its pinch nodes, when that
// keeps at least 95 % of its live faces and does not lower the share of
// fitting facets.
std::optional<Shape> without_pinch_facets(const Polyhedron& model, const Shape& link, double tol, double angle);

}  // namespace qel::facet
