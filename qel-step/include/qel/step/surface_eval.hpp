// Evaluation of surfaces: the frame of every kind, points of the sampled kinds
// from their (u, v) parameters, and the inverse search from a point to (u, v).
//
// Parameters of the sampled kinds:
//   Helicoid     u angle about the axis (not reduced), v profile parameter
//                (segment index plus fraction; extrapolated outside)
//   HeightField  (s, t) in [0, 1] across the patch along x and y
//   TubeField    u angle about the axis, v tube angle (radius only inside phi)
//   Pipe         u angle about the spine, v spine parameter in [0, 1]
//   Extrusion    u profile parameter t (open) or angle 2*pi*t (closed), v height
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "qel/step/bspline.hpp"
#include "qel/step/geometry.hpp"

namespace qel::step {

// Frame (X, Y, Z) with Y = Z x X of every kind.
Frame surface_frame(const Surface& surface);

struct HelicoidPoint {
    Vec3 point{};
    Vec3 du{};  // dP/du
    Vec3 dv{};  // dP/dv
};
std::optional<HelicoidPoint> helicoid_point(const Surface& surface, double u, double v);

// Height of a HeightField's bicubic grid at (s, t), both clamped to [0, 1].
std::optional<double> heightfield_height(const Surface& surface, double s, double t);
double heightfield_height(const HeightField& hf, double s, double t);
// (s, t) of a point on a HeightField, by projection onto its base plane.
Vec2 heightfield_st(const HeightField& hf, const Vec3& q);

// Tube radius of a TubeField; nothing when v lies outside phi (also after
// adding or subtracting 2*pi).
std::optional<double> tubefield_rho(const Surface& surface, double u, double v);
// Point of a TubeField, with v clamped into phi first.
std::optional<Vec3> tubefield_point(const Surface& surface, double u, double v);

std::optional<double> pipe_radius(const Surface& surface, double u, double v);
double pipe_radius(const Pipe& pipe, double u, double v);
std::optional<Vec3> pipe_point(const Surface& surface, double u, double v);

std::optional<Vec3> extrusion_point(const Surface& surface, double u, double v);

// Parameters of a point (the inverse of the points above). Each gives nothing
// for a surface of another kind. pipe_uv and extrusion_uv keep the samples of
// the last surface they saw in a cache of the calling thread.
std::optional<Vec2> helicoid_uv(const Surface& surface, const Vec3& q);
std::optional<Vec2> tubefield_uv(const Surface& surface, const Vec3& q);
std::optional<Vec2> pipe_uv(const Surface& surface, const Vec3& q);
Vec2 pipe_uv(const Pipe& pipe, const Vec3& q);
// pipe_uv of every point, in point order.
std::vector<Vec2> pipe_uvs(const Pipe& pipe, std::span<const Vec3> points);
std::optional<Vec2> extrusion_uv(const Surface& surface, const Vec3& q);
Vec2 extrusion_uv(const Extrusion& e, const Vec3& q);

}  // namespace qel::step
