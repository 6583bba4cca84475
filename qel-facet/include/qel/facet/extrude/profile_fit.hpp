// The profile curve of an Extrusion: a cubic B-spline (periodic when closed,
// clamped otherwise) in the plane across the direction, fitted by least squares
// with a second-difference penalty to mesh points.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "qel/step/geometry.hpp"

namespace qel::facet {

// A first surface from a profile polyline and the mesh points of a face group:
// parameters by a turn-weighted arc length, then 6 or more control points (one
// per 100 tol of profile), raised by max(m + 1, 1.4 m) until the fit keeps every
// point within 0.7 tol, up to min(400, max(points, profile) / 2). Nothing when
// the profile has no length or no count up to the cap fits.
std::optional<step::Surface> fit_extrusion(std::span<const step::Vec3> profile, std::span<const step::Vec3> points,
                                           bool closed, const step::Vec3& d, double tol);

// Refits an Extrusion to the points with m control points, keeping its
// direction and closed flag; a closed profile's parameter origin moves to the
// old parameter `seam` (a fraction of the profile). Nothing for another kind,
// a surface without control points, no points, a fit whose control points are
// not all finite, or a point farther than 0.7 tol from the curve.
std::optional<step::Surface> fit_extrusion_profile(const step::Surface& surface, std::span<const step::Vec3> points,
                                                   double seam, std::size_t m, double tol);

// The control-point count tried after a count m that did not fit:
// max(m + 1, 1.4 m).
std::size_t next_profile_count(std::size_t m);

// The most control points a profile fit to this many points may use:
// min(400, points / 2).
std::size_t profile_count_cap(std::size_t points);

// The m control points that fit X_j at parameter t_j (the first min(N, K)
// pairs); nothing when a control point comes out not finite (a singular system).
std::optional<std::vector<step::Vec3>> fit_profile_bspline(std::span<const step::Vec3> x, std::span<const double> t,
                                                           std::size_t m, bool periodic);

// The angle (radians) by which the profile turns at point i; 0 at the ends of an
// open profile and next to a step of length below 1e-12.
double turning_angle(std::span<const step::Vec3> q, std::size_t i, bool closed);

}  // namespace qel::facet
