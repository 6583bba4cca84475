// Small models for the border, tooth and radius passes, built face by face.
#pragma once

#include <vector>

#include "qel/facet/polyhedron.hpp"

namespace qel::test {

// A flat grid of cols x rows unit cells in z = 0, vertex (i, j) at id
// j * (cols + 1) + i. Face 0 covers the columns x < split, face 1 the rest, each
// on the plane z = 0 with one loop; cell (i, j) gives the triangles
// (00, 10, 11) and (00, 11, 01), ids 2 * (j * cols + i) and that + 1.
facet::Polyhedron grid_pair(unsigned cols, unsigned rows, unsigned split);
facet::Id grid_vertex(unsigned cols, unsigned i, unsigned j);

// Vertex rings of n nodes at z = 0 and z = h around (cx, cy), node radius
// `node_r`, one face of the given surface whose loops are the two rings.
// Several tubes may share one solid: each call appends its vertices and face.
facet::Id add_tube(facet::Polyhedron& p, unsigned n, double cx, double cy, double node_r, double h,
                   const step::Surface& surface);

// A flat height field over [x0, x0 + w] x [y0, y0 + w] at height z.
step::HeightField flat_field(double x0, double y0, double w, double z);

}  // namespace qel::test
