// Folding small pieces of a new division into the shaped neighbour they share
// most sides with, when that neighbour's surface runs close to all their corners.
#pragma once

#include <cstddef>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/segment/piece.hpp"

namespace qel::facet {

// Half the length of the corner cross product; 0 for a degenerate triangle.
double mesh_triangle_area(const Polyhedron& p, Id t);

// True when `tris` is empty, or when piece j has a surface and every corner of
// every triangle lies within 3 tol of it.
bool triangles_fit_surface(const std::vector<Id>& tris, const Polyhedron& p, const std::vector<Piece>& pieces,
                           double tol, std::size_t j);

// Merges, one at a time, every piece below 0.1 in area (or, without a surface,
// below a tenth of the pieces' total area) into the shaped neighbour of area at
// least 0.1 that shares most triangle sides with it and fits its corners; equal
// counts go to the earlier piece. Pieces that find no such neighbour stay.
void merge_small_pieces(const Polyhedron& p, std::vector<Piece>& pieces, double tol);

}  // namespace qel::facet
