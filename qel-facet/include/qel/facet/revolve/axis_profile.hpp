// Fits for a surface of revolution whose axis direction is known: the point
// the axis passes through, and the cone through points about a given axis.
#pragma once

#include <optional>
#include <span>

#include "qel/step/geometry.hpp"

namespace qel::facet {

// One oriented surface sample: a point, the unit normal there and a weight.
struct ScrewSample {
    step::Vec3 point{};
    step::Vec3 normal{};
    double weight = 0;
};

// The point c of the axis with unit direction a whose normal lines best meet
// the axis: least squares over (c - p).(n x a) = 0 per sample, with a.c = 0
// fixing c in the plane through the origin across the axis. Weights are not
// read. Nothing when the system is singular (no samples, or every normal
// parallel to the axis).
std::optional<step::Vec3> axis_point(std::span<const ScrewSample> samples, const step::Vec3& a);

// The Cone about the axis through o with unit direction a on whose profile
// line every point lies within tol; nothing for a plane, a cylinder, a cone
// within 5 degrees of a plane or one whose apex falls among the points.
std::optional<step::Surface> radial_profile(std::span<const step::Vec3> points, const step::Vec3& o,
                                            const step::Vec3& a, double tol);

}  // namespace qel::facet
