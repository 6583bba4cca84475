// Small closed meshes shaped like the sample parts (a stepped shaft, a dome, a
// rounded box, a torus ring) and seeded noisy copies of them, as a scanner gives: every
// vertex moved by Gaussian noise, shared vertices once, so the copy stays one
// closed shell. Coordinates are internal units (a tenth of the host's mm).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qel/facet/polyhedron.hpp"

namespace qel::test {

struct PlainMesh {
    std::string name;
    facet::Points vertices;
    std::vector<facet::Triangle> triangles;
};

// A shaft of three diameters (radii 1, 0.7, 0.4; 16 facets round) with flat ends.
PlainMesh stepped_shaft_mesh();
// A cylinder of radius 1.5 and height 2 (32 facets round) under a half ball,
// on a flat base.
PlainMesh dome_mesh();
// A 3 x 2 x 1.6 box whose edges and corners are rounded with radius 0.4.
PlainMesh rounded_box_mesh();
// A ring of major radius 2 and minor radius 0.5, 20 x 8 quads cut into triangles.
PlainMesh torus_ring_mesh();

// The mesh with every vertex moved by independent Gaussian noise of standard
// deviation `sigma` per axis, drawn from a generator seeded with `seed`.
PlainMesh noisy_copy(const PlainMesh& mesh, double sigma, std::uint32_t seed);

}  // namespace qel::test
