// The band cut: the piece of a neighbour that a cylinder face growing into it
// takes, cut off across their common border. In depth mode the band reaches as
// deep into the neighbour as the cylinder still carries its triangles, less a
// margin; in through mode it runs across the whole neighbour to its far rim.
#pragma once

#include <optional>

#include "qel/facet/freeform/grow_face.hpp"

namespace qel::facet {

// Cuts the band of neighbour `n` that the face `face` on `cylinder` should
// take and returns the face that now holds it, or nothing. d is the straightness
// tolerance of the band's sides, t the working tolerance, `test` the on-surface
// test of the growing face (depth mode), L the largest distance of a far-rim
// point from the neighbour's rim (through mode). `map` is the edge-use map as
// the caller built it; it is only read. A refusal may leave the solid partly
// edited: the caller puts its own copy back.
std::optional<Id> cut_band(Polyhedron& p, Id face, Id n, const step::Surface& cylinder, const EdgeFaces& map,
                           double d, double t, const OnSurfaceTest& test, bool through, double L);

}  // namespace qel::facet
