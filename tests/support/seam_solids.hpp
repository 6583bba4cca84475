// Models for the seam passes: meshes of tubes, domes and elbows whose faces are
// given by labelling the mesh triangles; each face's loops are the boundary
// cycles of its triangles.
#pragma once

#include <vector>

#include "qel/facet/polyhedron.hpp"

namespace qel::test {

// One face per surface: face k covers the triangles labelled k, its loops the
// boundary cycles of those triangles (sides whose reverse is not among them),
// each cycle starting at its smallest boundary side.
facet::Polyhedron labelled_solid(facet::Points vertices, std::vector<facet::Triangle> triangles,
                                 const std::vector<unsigned>& labels, const std::vector<step::Surface>& surfaces);

// A tube mesh: `around` nodes per ring, ring j at station j; point(i, j) gives
// the position of node i of ring j. Triangles of cell (i, j), between rings j
// and j + 1, are 2 * (j * around + i) and that + 1, all turning one way.
struct TubeMesh {
    facet::Points vertices;
    std::vector<facet::Triangle> triangles;
    unsigned around = 0;
    unsigned rings = 0;
    facet::Id node(unsigned i, unsigned j) const { return j * around + i % around; }
};
template <class PointOf>
TubeMesh tube_mesh(unsigned around, unsigned rings, PointOf point) {
    TubeMesh m;
    m.around = around;
    m.rings = rings;
    for (unsigned j = 0; j < rings; ++j)
        for (unsigned i = 0; i < around; ++i) m.vertices.push_back(point(i, j));
    for (unsigned j = 0; j + 1 < rings; ++j)
        for (unsigned i = 0; i < around; ++i) {
            const facet::Id a = m.node(i, j), b = m.node(i + 1, j), c = m.node(i + 1, j + 1), d = m.node(i, j + 1);
            m.triangles.push_back(qel::facet::triangle_of(a, b, c));
            m.triangles.push_back(qel::facet::triangle_of(a, c, d));
        }
    return m;
}

// A quarter-torus elbow (major 3, minor 1, centre at the origin, axis z) from
// (3, 0, 0) to (0, 3, 0), `bend` cells along the bend, `around` nodes round the
// tube, between two cylinders of radius 1 and length 2 (two cells each). Each
// cylinder is cut along the tube at node 0 and node `split` into two faces:
// faces 0 torus, 1 and 2 the first cylinder (nodes 0..split, then the rest),
// 3 and 4 the second. With `band` the first cylinder's face 1 also takes the
// torus cells of the first station next to it.
facet::Polyhedron elbow_solid(unsigned around, unsigned bend, unsigned split, bool band);

// A dome: a hemisphere of radius 1 (centre at the origin) on a cylinder of
// radius `cyl_r` from z = -2 to 0; `around` nodes round, `rows` latitude rows on
// the sphere (the pole is a fan). Face 0 is the sphere cap, faces 1 and 2 the
// cylinder cut at node 0 and node `split`; with `band` face 1 also takes the
// sphere cells of the first latitude row next to it.
facet::Polyhedron dome_solid(unsigned around, unsigned rows, unsigned split, bool band, double cyl_r = 1.0);

// A torus (major 3, minor 1, axis z) resting on the plane z = 0, both over the
// sector of 12 cells from angle 0 to pi / 2 about the z axis: face 0 the torus
// from the contact circle (radius 3) up to its outer equator in 8 rows, face 1
// the plane from radius 1.5 out to the contact circle in 5 rows. With `band`
// the plane also takes the torus cells of the first row over the first 6 cells.
facet::Polyhedron torus_on_plane_solid(bool band);

}  // namespace qel::test
