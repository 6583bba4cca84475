// Flat slabs whose top is cut into faces given as node cycles: closed solids
// of plane faces for the outline repairs.
#pragma once

#include <vector>

#include "qel/facet/polyhedron.hpp"

namespace qel::test {

// A slab of height h: top node i at (nodes[i], h) keeps id i; top face k is
// cycle k (counter-clockwise seen from above) on the plane z = h and covers one
// mesh triangle of its first three nodes. Every outline edge of the top gets a
// wall face down to z = 0, and the bottom is one face; walls and bottom follow
// the top faces in the face table.
qel::facet::Polyhedron slab(const std::vector<step::Vec2>& nodes, const std::vector<std::vector<qel::facet::Id>>& cycles,
                            double h = 4);

}  // namespace qel::test
