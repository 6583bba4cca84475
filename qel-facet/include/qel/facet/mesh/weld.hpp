// Vertex welding: STL triangles with independent corners become a FacetMesh.
#pragma once

#include <span>

#include "qel/facet/mesh/facet_mesh.hpp"
#include "qel/stl/stl.hpp"

namespace qel::facet {

// Welds identical corners (on a 1e-6 grid of the internal scale), collapses knots of
// tiny edges between dense vertex clusters (the lengths that make a knot shrink on a
// part under a few millimetres across, whose own rounds are that fine), and drops triangles that collapse or
// have a corner that is not finite, triangles that occur an even number of times
// (all but the first of an odd number), and closed shells beside the main body that
// enclose no volume. Never fails; `origin` holds positions in `triangles`.
FacetMesh weld_facets(std::span<const stl::StlTriangle> triangles);

// The same weld over corner positions alone, nine floats per triangle (its corners'
// x, y, z in order): gives exactly what weld_facets gives for triangles with these
// corners. A length that is not a multiple of nine is a fault.
FacetMesh weld_positions(std::span<const float> positions);

}  // namespace qel::facet
