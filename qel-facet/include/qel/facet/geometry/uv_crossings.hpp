// How often the boundary of a face crosses itself once its surface is unrolled
// into a plane of two parameters (u, v): 0 for a proper region of the surface.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// Two orthonormal vectors perpendicular to the unit normal n (zero vectors for
// a zero normal).
struct PlaneFrame {
    step::Vec3 e1{};
    step::Vec3 e2{};
};
PlaneFrame plane_frame(const step::Vec3& n);

// Returned by uv_crossings when a periodic direction is wound by an odd number
// of loops; it compares above every count.
inline constexpr std::uint64_t winds_alone = std::numeric_limits<std::uint64_t>::max();

// The number of pairs of boundary segments of `face` that properly cross in its
// (u, v) plane, or winds_alone. The face need not be one of the polyhedron's own;
// only its vertex and edge tables are read. A Sphere face always gives 0.
std::uint64_t uv_crossings(const Polyhedron& p, const step::Face& face);

// The same count with the boundary of a face on a curved surface laid onto
// that surface as a reader lays it: every vertex moved to its nearest point on
// the surface and every straight edge followed along it point by point. A
// vertex off a steep surface moves across it, and a straight edge is no
// straight segment in (u, v): edges that lie close can cross there. A step
// across a period's seam is followed on both sides of it, so that a crossing
// beside the seam counts too (a pair of steps counts once).
std::uint64_t projected_uv_crossings(const Polyhedron& p, const step::Face& face);

// A straight edge of a helicoid face laid into the helicoid's (u, v): the
// edge, its two ends and their parameters.
struct HelicoidSide {
    Id edge = 0;
    Id a = 0, b = 0;
    step::Vec2 pa{}, pb{};
};

// One side per use of a straight edge in the loops of `face` whose two ends
// both have parameters, in loop order; none when its surface is no helicoid.
std::vector<HelicoidSide> helicoid_straight_sides(const Polyhedron& p, const step::Face& face);

}  // namespace qel::facet
