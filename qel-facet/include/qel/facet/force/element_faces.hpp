// The faces around a region, ranked by how well the region lies on each one's
// surface.
#pragma once

#include <utility>
#include <vector>

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// Every face that shares an edge with the region, with the largest distance of
// the region's nodes from its surface (infinity where some node has none),
// nearest first, equal distances in ascending face id. Changes nothing.
std::vector<std::pair<Id, double>> element_faces(const Polyhedron& p, const FaceSet& region);

}  // namespace qel::facet
