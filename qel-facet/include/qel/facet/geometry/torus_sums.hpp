// The sums the torus fits make over every point of a round group, run again for
// every group a torus search grows, which makes them most of the time a large
// torus takes: the Gauss-Newton normal equations of the fit about a held axis
// and of the fit with the axis free, and the largest distance of the points from
// a torus.
//
// The loops take two or four points side by side. Each lane does the IEEE
// operations a point-by-point loop does, and each sum adds the points in their
// order, so every width gives the same bits; four lanes run in 256-bit registers
// on processors with AVX, at about twice the divisions and roots per cycle.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "qel/step/geometry.hpp"

namespace qel::facet {

// How many points the loops take side by side.
enum class PointLanes { two, four };

// Four on a processor with AVX, two otherwise.
PointLanes widest_point_lanes() noexcept;

// Normal equations (J^T J) step = -(J^T r) of N parameters as an augmented
// matrix, summed whole (the lower triangle holds the same sums as the upper).
template <std::size_t N>
using NormalSums = std::array<std::array<double, N + 1>, N>;

// A torus about `axis` through `centre`, in a frame of two unit vectors
// perpendicular to it.
struct TorusFrame {
    step::Vec3 centre{};
    step::Vec3 e1{};
    step::Vec3 e2{};
    step::Vec3 axis{};
    double major = 0;
    double minor = 0;
};

// The fit with the axis held: the points' coordinates in the frame (e1, e2,
// axis) of a plane through the origin, and the parameters (cx, cy, z0, R, r) of
// a torus whose centre lies at (cx, cy, z0) in that frame.
struct HeldAxisTorus {
    step::Vec3 e1{};
    step::Vec3 e2{};
    step::Vec3 axis{};
    std::array<double, 5> q{};
};

// The sums over the points of the distance residual to the torus and its
// derivatives in (cx, cy, z0, R, r); a point on the axis or on the tube's centre
// circle is left out.
NormalSums<5> held_axis_sums(std::span<const step::Vec3> points, const HeldAxisTorus& torus,
                             PointLanes lanes = widest_point_lanes());

// The sums with the axis free: derivatives in the centre's moves along e1, e2
// and the axis, the axis's turns towards e1 and e2, the major and the minor
// radius. Points are left out as above.
NormalSums<7> free_axis_sums(std::span<const step::Vec3> points, const TorusFrame& torus,
                             PointLanes lanes = widest_point_lanes());

// Largest | sqrt(axial^2 + (radial - major)^2) - minor | over the points; NaN
// distances are passed over, no points give 0.
double largest_torus_distance(std::span<const step::Vec3> points, const TorusFrame& torus,
                              PointLanes lanes = widest_point_lanes());

}  // namespace qel::facet
