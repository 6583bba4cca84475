// The classification of a link's border: at each axial end a cap plane, a
// coaxial seam partner or a polygon of mesh edges; along the sides of a sector
// the side planes, the faces of tangent partners and other side material.
#pragma once

#include <vector>

#include "qel/facet/chains/end_edges.hpp"
#include "qel/facet/chains/link.hpp"

namespace qel::facet {

// Fills the link's end and side fields from the faces across its border; the
// model is only read. `shapes` holds the round of every link of the chain by id.
// On a refusal the link keeps what was written so far.
ChainResult open_ends(Link& link, const Polyhedron& model, const EdgeFaces& edge_faces, const FaceOwner& face_owner,
                      const std::vector<Shape>& shapes, double angle_tol);

}  // namespace qel::facet
