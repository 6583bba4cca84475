// The spine of a Pipe: a clamped uniform cubic B-spline over [0, 1] given by its
// poles, fitted by penalised least squares through a chain of points, and the
// fixed reference direction from which the angle about it is measured.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "qel/step/geometry.hpp"

namespace qel::facet {

// k poles (k >= 4) fitted to the chain of points: the points are clustered in
// cells of r / 4, ordered along the chain, parameterised by arc length with a
// turn term of 2 r per radian over [0.05, 0.95], fitted, and re-parameterised
// twice by projection onto the spine. Nothing when the chain has no order or a
// system is singular.
std::optional<std::vector<step::Vec3>> fit_spine(std::span<const step::Vec3> points,
                                                 const std::vector<double>* weights, double r, std::size_t k);

// The k poles that fit the points at the given parameters (the first
// min(points, params) pairs), with a bending penalty; nothing when a pivot falls
// below 1e-12.
std::optional<std::vector<step::Vec3>> spline_lsq(std::span<const step::Vec3> points, std::span<const double> params,
                                                  std::size_t k);

// Of X, Y, Z and the three diagonals between two of them, the first whose
// largest |tangent . direction| over 65 spine tangents is smallest; nothing
// unless that value is below 0.95.
std::optional<step::Vec3> spine_ref_dir(std::span<const step::Vec3> spine);

}  // namespace qel::facet
