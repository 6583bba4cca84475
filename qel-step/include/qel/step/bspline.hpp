// Uniform cubic B-splines: the clamped and periodic bases, the point of a
// control-point list, of a Spline edge and of an Extrusion profile, and the
// spine point, tangent and cross-section frame of a Pipe.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>

#include "qel/step/geometry.hpp"

namespace qel::step {

// An orthonormal (or, for a HeightField, as-stored) triple of directions.
struct Frame {
    Vec3 x{};
    Vec3 y{};
    Vec3 z{};
};

// Clamped basis: the control points first..first+3 act, with weights w.
struct BsplineBasis {
    std::size_t first = 0;
    std::array<double, 4> w{};
};

// Periodic basis: four control indices (taken modulo n) and their weights.
struct PeriodicBasis {
    std::array<std::size_t, 4> index{};
    std::array<double, 4> w{};
};

// Clamped uniform cubic basis over n control values (n - 3 equal spans, t
// clamped to [0, 1]); fewer than 4 control values is an internal fault.
BsplineBasis bspline_basis(double t, std::size_t n);

// Periodic uniform cubic basis over n control values, t reduced modulo 1;
// n = 0 is an internal fault.
PeriodicBasis periodic_bspline_basis(double t, std::size_t n);

// Point of the clamped cubic B-spline of `poles` at t (clamped to [0, 1]).
Vec3 bspline_point(std::span<const Vec3> poles, double t);

// Point of a Spline edge curve at t; nothing for the other curve kinds.
std::optional<Vec3> spline_point(const Curve& curve, double t);

// Point of an Extrusion's profile at t: periodic when closed (t modulo 1),
// clamped otherwise; nothing for the other surface kinds.
std::optional<Vec3> extrusion_curve_point(const Surface& surface, double t);
Vec3 extrusion_curve_point(const Extrusion& e, double t);

// Point and unit tangent (zero for a degenerate spine) of a Pipe's spine at t.
struct SpinePoint {
    Vec3 point{};
    Vec3 tangent{};
};
std::optional<SpinePoint> pipe_spine_at(const Surface& surface, double t);
SpinePoint pipe_spine_at(const Pipe& pipe, double t);

// Cross-section frame of a Pipe at spine parameter t: x = e1 and y = e2 span the
// cross-section (angles turn from e1 towards e2), z = e3 is the advance direction.
std::optional<Frame> pipe_frame(const Surface& surface, double t);
Frame pipe_frame(const Pipe& pipe, double t);

}  // namespace qel::step
