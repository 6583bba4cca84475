// The passes that tidy face loops and triangle ownership: folds of seams,
// spikes of loops, mesh triangles claimed by several faces, and faces left
// without triangles.
#pragma once

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// Splits the long edge of a zigzag seam where the loop turns back onto it and
// drops the doubled stretch; a trial that breaks a loop or edge is restored.
void unfold(Polyhedron& p, double tol);

// Removes consecutive opposite uses of one edge from every loop, loops left
// with fewer than three uses, and faces left without loops.
void drop_spikes(Polyhedron& p);

// Gives every mesh triangle to one face: the claimant whose surface carries it
// best, ties settled by neighbouring ownership; repeats are dropped.
void own_triangles(Polyhedron& p, double tol);

// Merges each face without triangles into a neighbour whose surface carries
// all of its nodes, the neighbour with most triangles first.
void absorb_empty(Polyhedron& p, double tol);

}  // namespace qel::facet
