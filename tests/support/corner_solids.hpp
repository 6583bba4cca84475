// Boxes whose edges are rounded by quarter cylinders and whose corners by ball
// octants, meshed on a grid and labelled by region: the clusters and fillets
// that corner blends work on.
#pragma once

#include <array>
#include <vector>

#include "qel/facet/polyhedron.hpp"

namespace qel::test {

// The box [-a_k - r, a_k + r] per axis (r the largest radius) whose edges and
// corners are rounded: the grid point q of the box surface goes to c + (r_x
// n_x, r_y n_y, r_z n_z), c = q clamped to the inner box [-a, a] and n =
// unit(q - c). Per axis the grid has m cells across each rounded zone and n
// across the flat middle. Labels: 0..5 the flat sides (-x, +x, -y, ...), 6..17
// the edges, 18..25 the corners (18 + 4 [x > 0] + 2 [y > 0] + [z > 0]).
struct RoundedBox {
    facet::Points vertices;
    std::vector<facet::Triangle> triangles;
    std::vector<unsigned> labels;
    std::vector<std::array<double, 3>> centres;  // cell centre on the box surface, per triangle
};
RoundedBox rounded_box(std::array<double, 3> a, std::array<double, 3> r, unsigned m, unsigned n);

// The convex hull of eight ball polyhedra of radius r centred at the corners
// (+-a_x, +-a_y, +-a_z): each ball has `segments` (a multiple of 4) meridians
// and segments / 2 rings of latitude at polar angles (i + 1/2) 180 / (segments
// / 2) degrees, so no ring lies on a pole or on the equator. Its flat sides lie
// a sagitta r (1 - cos(180 / segments degrees)) inside the box [-a - r, a + r]
// while every node lies on a corner ball, as in meshes exported by modellers
// that round a box by the hull of balls. One closed shell wound outwards;
// labelled by region as the rounded box is.
struct BallHull {
    facet::Points vertices;
    std::vector<facet::Triangle> triangles;
    std::vector<unsigned> labels;
};
BallHull ball_hull_box(std::array<double, 3> a, double r, unsigned segments);

// The surfaces of the 26 regions (an edge cylinder takes the larger of its two
// cross radii, a corner ball the largest radius).
std::vector<step::Surface> box_surfaces(std::array<double, 3> a, std::array<double, 3> r);

}  // namespace qel::test
