// The rings on which a blend (torus, sphere, corner patch) meets a cylinder or
// plane tangentially, the edge split that prepares a cylinder's straight edges
// for such a ring, and the measures of mesh triangles and vertices against it.
#pragma once

#include <optional>
#include <vector>

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// Plane ring: the seam lies in the plane through `point` across `direction`.
// Circle ring: the circle of `radius` about the line through `point` along
// `direction`, in the plane through `point` across it.
struct SeamRing {
    bool circle = false;
    step::Vec3 point{};
    step::Vec3 direction{};
    double radius = 0;
    // 0: a cylinder leaving a torus along its spine; 1: every other ring.
    int kind = 1;
    bool operator==(const SeamRing&) const = default;
};

// A plane ring where a cylinder continues a sphere (as a cap of its radius) or a
// torus (along its spine, or round one of its equators); none otherwise.
std::optional<SeamRing> tangent_continuation(const step::Surface& blend, const step::Surface& neighbour, double tol);

// The circle on which a torus rests on a plane parallel to its middle plane.
std::optional<SeamRing> torus_plane_ring(const step::Surface& torus, const step::Surface& plane, double tol);

// For a corner patch beside a cylinder: the row of at least four of the
// cylinder's mesh nodes (axial positions within 0.001) nearest to the present
// border between the two faces, as a plane ring across the cylinder's axis.
std::optional<SeamRing> blend_nodes(const Polyhedron& p, const std::vector<step::Loop>& blend_loops, Id neighbour);

// Splits each straight loop edge of the face that crosses the plane through P
// across D at a mesh node of the face lying on the plane and the edge (within
// 0.001); at most one split per edge. A removed face is left alone.
void split_edges_at_point(Polyhedron& p, Id face, const step::Vec3& P, const step::Vec3& D);

// Which side of the ring the triangle's centroid lies on, signed.
double ring_side(const Polyhedron& p, const SeamRing& ring, Id triangle);
// The vertex lies within eps of the ring (for a circle ring, also of its plane).
bool on_ring(const SeamRing& ring, const step::Vec3& q, double eps);
// The vertex's distance from the ring's plane or cylinder, unsigned.
double ring_deviation(const SeamRing& ring, const step::Vec3& q);

}  // namespace qel::facet
