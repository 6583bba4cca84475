// Distance, signed distance, normal and closest point of a point on a surface
// of every kind, exact surface equality and the normal of a mesh triangle.
// Queries on the sampled kinds go through the (u, v) searches and so use the
// calling thread's sampling caches.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "qel/step/geometry.hpp"

namespace qel::facet {

// Unsigned distance; Plane, Cylinder and Cone in closed form, the other kinds
// through surface_distance_uv. Nothing where the point has no (u, v).
std::optional<double> surface_distance(const step::Surface& s, const step::Vec3& q);

// Distance through the point's (u, v) for Torus .. Extrusion; nothing for
// Plane, Cylinder and Cone.
std::optional<double> surface_distance_uv(const step::Surface& s, const step::Vec3& q);

// Distance positive on the side the normal points to, with that normal.
struct SignedDistance {
    double d = 0;
    step::Vec3 normal{};
};
std::optional<SignedDistance> signed_distance(const step::Surface& s, const step::Vec3& q);

// Unit normal at the surface point nearest to q.
std::optional<step::Vec3> surface_normal(const step::Surface& s, const step::Vec3& q);

// Distance of q from the full circle (centre, unit axis, radius) in space:
// hypot(rho - r, h) with h the axial and rho the radial offset from the centre.
double circle_distance(const step::Vec3& q, const step::Vec3& center, const step::Vec3& axis, double r);

// Closest point; the analytic kinds only.
std::optional<step::Vec3> project_to_surface(const step::Surface& s, const step::Vec3& q);

// Exact equality: same kind and every field equal (NaN equals nothing, 0.0 == -0.0).
bool surface_eq(const step::Surface& a, const step::Surface& b);

// Unit normal (by the right-hand rule over the corner order) and area of a mesh
// triangle; no normal and area 0 when degenerate. A vertex index beyond the list
// is an internal fault.
struct TriangleNormal {
    std::optional<step::Vec3> normal;
    double area = 0;
};
TriangleNormal triangle_normal(std::span<const step::Vec3> vertices, const std::array<std::uint32_t, 3>& tri);

// The signed solid angle the triangle a, b, c subtends seen from q: positive
// when q lies on the side its corner order turns away from (inside a shell
// wound outwards). Summed over a closed shell and divided by 4 pi, it is the
// shell's winding number about q.
double solid_angle(const step::Vec3& a, const step::Vec3& b, const step::Vec3& c, const step::Vec3& q);

}  // namespace qel::facet
