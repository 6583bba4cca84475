// Closed solids of revolution about the z axis whose faces are labelled groups
// of mesh triangles, for the passes that join the pieces of rounds and balls.
#pragma once

#include <vector>

#include "qel/facet/mesh/planar_regions.hpp"
#include "qel/facet/polyhedron.hpp"

namespace qel::test {

// Rings of `segments` vertices at the profile points (r, z), ring k vertex s at
// id k * segments + s, then the two cap centres. Quad (row k, segment s) is
// triangles 2 (k * segments + s) and the one after; then the bottom fan, then
// the top fan. Normals point out of the solid.
struct RevolvedMesh {
    qel::facet::Points vertices;
    std::vector<qel::facet::Triangle> triangles;
    unsigned segments = 0;
    std::size_t rings = 0;
    qel::facet::Id quad(std::size_t row, unsigned s) const { return 2 * (row * segments + s); }
    qel::facet::Id ring_vertex(std::size_t ring, unsigned s) const { return ring * segments + s % segments; }
};
RevolvedMesh revolved_mesh(const std::vector<step::Vec2>& profile, unsigned segments);

// One label per triangle: bottom cap, each row in turn, top cap.
qel::facet::Labels row_labels(const RevolvedMesh& m, std::uint64_t bottom, const std::vector<std::uint64_t>& rows,
                              std::uint64_t top);
inline void label_quad(const RevolvedMesh& m, qel::facet::Labels& labels, std::size_t row, unsigned s,
                       std::uint64_t label) {
    labels[m.quad(row, s)] = labels[m.quad(row, s) + 1] = label;
}

// One face per label 0, 1, ... (face id = label) on surfaces[label], bounded by
// the boundary of its triangles; `orig` set to the vertices.
qel::facet::Polyhedron labelled_solid(const RevolvedMesh& m, const qel::facet::Labels& labels,
                                      const std::vector<step::Surface>& surfaces);

// A cylinder of radius 5 about the z axis over rows 0 and 1 of a 12-segment
// mesh (face 1); rows 2 and 3 are split into two halves (faces 2 and 3, on
// `halves`), and the top ring draws in to radius 4, so of the halves only
// row 2 lies on the cylinder. Faces 0 and 4 are the caps.
qel::facet::Polyhedron cylinder_beside_taper(const step::Surface& halves);

// Two plates at 90 degrees (y = 4 and z = 4) joined by a round of radius 1
// about the line y = z = 3: a block of profile (0,0) (4,0) (4,3) .. arc ..
// (3,4) (0,4), 6 long in x, meshed in `stations` steps. Faces: 0 z = 0, 1 y = 4, 2 3 4
// the round in three lengths (x 0..2, 2..4, 4..6) on one cylinder, 5 z = 4,
// 6 y = 0, 7 x = 0, 8 x = 6, 9 one loose mesh triangle of the round on a plane.
// With `mixed_face`, face 10 (on z = 4) takes the last strip of the round and
// of the plate z = 4 for x from 5 to 6. With `copies` > 1 the solid holds that
// many such blocks, copy k moved by (7k, 10k, 10k) with its face ids after
// those of copy k - 1, so that no two copies share a surface.
qel::facet::Polyhedron filleted_block(bool mixed_face = false, qel::facet::Id stations = 24, unsigned copies = 1);

// The plane of the bottom or the top cap, facing out.
step::Surface cap_plane(const RevolvedMesh& m, bool top);

// Profile points on the circle of centre (a, b) and radius rho, at the angles
// (degrees) from `from` to `to` in `steps` equal steps.
std::vector<step::Vec2> arc_profile(double a, double b, double rho, double from, double to, unsigned steps);

}  // namespace qel::test
