// Look-up tables over the welded mesh that the line tools (cut, extension,
// feature lines) share.
#pragma once

#include <unordered_map>
#include <vector>

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// Mesh triangle -> the live face whose triangle list holds it; faces are read
// in ascending id, so a triangle that two faces list goes to the later one.
std::unordered_map<Id, Id, IdHash> triangle_faces(const Polyhedron& p);

// Unordered vertex pair -> the given triangles that have it as a side (corners
// 0-1, 1-2, 2-0), in the order the triangles are given.
using EdgeTriangles = std::unordered_map<PairKey, std::vector<Id>, PairKeyHash>;
EdgeTriangles edge_triangles(const Polyhedron& p, const std::vector<Id>& tris);

}  // namespace qel::facet
