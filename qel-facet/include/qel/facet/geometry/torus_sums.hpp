// The sums the torus fits make over every point of a round group, run again for
// every group a torus search grows, which makes them most of the time a large
// torus takes: the Gauss-Newton normal equations of the fit about a held axis
// and of the fit with the axis free, and the largest distance of the points from
// a torus. Round detection's cone circle fit, refitted at every refinement of
// every detection, sums its normal equations the same way, and the choice
// between its two fits of a region sums their squared residuals so.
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

// The cone circle fit of round detection: points (x, y, h) in the frame of a
// held axis, and a cone whose radius at height h is r0 + k (h - h0) about the
// line through (cx, cy).
struct HeldConeCircle {
    double cx = 0;
    double cy = 0;
    double h0 = 0;
    double r0 = 0;
    double k = 0;
};

// The sums over the points of the residual sqrt((x - cx)^2 + (y - cy)^2) - r0
// - k (h - h0) and its derivatives in (cx, cy, r0, k); a point within 1e-12 of
// the axis line is left out.
NormalSums<4> cone_circle_sums(std::span<const step::Vec3> points, const HeldConeCircle& cone,
                               PointLanes lanes = widest_point_lanes());

// A cone in the frame (u, v, axis): its radius at height h (along the axis)
// is r + taper (h - h0), about the axis line through cx u + cy v.
struct RadialCone {
    step::Vec3 u{};
    step::Vec3 v{};
    step::Vec3 axis{};
    double cx = 0;
    double cy = 0;
    double h0 = 0;
    double r = 0;
    double taper = 0;
};

// The squared radial residuals of the points about the cone as
// ResidualSquares::add forms each (x, y and the radius compared with taken as
// rms_residual takes them) and the bound of their roundings, summed in lanes;
// `valid` is false when a point's squared distance left the safe range.
struct RadialSquares {
    double squares = 0;
    double errors = 0;
    bool valid = true;
};
RadialSquares radial_squares(std::span<const step::Vec3> points, const RadialCone& cone,
                             PointLanes lanes = widest_point_lanes());

}  // namespace qel::facet
