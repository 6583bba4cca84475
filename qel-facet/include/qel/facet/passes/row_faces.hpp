// Dissolving the faces left between the rows of a round: a non-flat plane or a
// two-loop cylinder or cone ring whose triangles all lie on the curved faces
// around it.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/polyhedron_incidence.hpp"

namespace qel::facet {

// (mesh triangle, the curved neighbour that carries it), in the face's
// triangle order.
using CarrierList = std::vector<std::pair<Id, Id>>;

// The live cylinder, cone, torus and sphere faces other than f that use an
// edge of a loop of f (looked up in `incidence`), ascending.
FaceSet curved_neighbours(const Polyhedron& p, const EdgeFaces& incidence, Id f);

// The pass "dissolve_row_planes": scans until no candidate runs a branch.
void dissolve_row_planes(Polyhedron& p, double tol);

// The carrier of every triangle of f among its curved neighbours (distance at
// most 0.001, nearest, lower id on ties); nothing when one has none.
std::optional<CarrierList> row_carriers(const Polyhedron& p, const EdgeFaces& incidence, Id f);

// Dissolves the non-flat plane f into its carriers by rebuilding f and the
// receivers (ascending) from one shaped piece per receiver: its own triangles
// and those of f it carries, on its surface. Kept only when the rebuild succeeds
// without dropping a piece; otherwise the solid is put back exactly. Traces
// "row plane ..." under QF_TRACE.
void dissolve_row_plane(Polyhedron& p, Id f, const CarrierList& carriers, const std::vector<Id>& receivers,
                        double tol);

// Dissolves the ring f into its two carriers along the seam of its triangles;
// nothing on success, else the refusal text. `copy` is f as it was before the
// candidate was taken up. Traces "row ring ..." under QF_TRACE.
std::optional<std::string> dissolve_row_ring(Polyhedron& p, Id f, const step::Face& copy,
                                             const CarrierList& carriers, const std::vector<Id>& receivers);

}  // namespace qel::facet
