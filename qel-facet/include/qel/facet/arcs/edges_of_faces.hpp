// The edges that bound a list of faces, in the order their loops use them.
#pragma once

#include <vector>

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// For each face in list order, each loop in order and each use in order, the
// use's edge id; an edge used by several listed faces, or twice by one, comes
// once per use. A face id past the table or a removed face is an internal fault.
std::vector<Id> edges_of_faces(const Polyhedron& p, const std::vector<Id>& faces);

}  // namespace qel::facet
