// The passes that tidy face loops: folds of seams, spikes of loops, and faces
// left without triangles. The ownership of mesh triangles claimed by several
// faces is settled by own_triangles (rewrite/own_triangles.hpp).
#pragma once

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// Splits the long edge of a zigzag seam where the loop turns back onto it and
// drops the doubled stretch; a trial that breaks a loop or edge is restored.
void unfold(Polyhedron& p, double tol);

// Removes consecutive opposite uses of one edge from every loop, loops left
// with fewer than three uses, and faces left without loops.
void drop_spikes(Polyhedron& p);

// Merges each face without triangles into a neighbour whose surface carries
// all of its nodes, the neighbour with most triangles first.
void absorb_empty(Polyhedron& p, double tol);

}  // namespace qel::facet
