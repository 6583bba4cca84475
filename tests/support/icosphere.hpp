// The icosphere: an icosahedron whose triangles are split into four `levels`
// times, every vertex pushed onto the sphere (20 * 4^levels triangles, wound
// outwards, one closed shell).
#pragma once

#include "qel/facet/mesh/facet_mesh.hpp"

namespace qel::test {

qel::facet::FacetMesh icosphere_mesh(unsigned levels, double radius);

}  // namespace qel::test
