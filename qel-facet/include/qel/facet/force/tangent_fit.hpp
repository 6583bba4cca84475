// Making a face tangent to a neighbouring plane: a plane region is taken onto
// the plane, a cylinder is refitted so that it touches the plane (and a second
// plane it already meets tangentially) and forced onto the new cylinder.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "qel/facet/force/force_nodes.hpp"

namespace qel::facet {

struct TangentPlane {
    step::Vec3 origin{};
    step::Vec3 normal{};  // unit
};

// The cylinder about `axis` that fits the points and touches every plane of the
// list (a constrained Gauss-Newton fit from the plain circle fit); its origin
// lies at the points' mean position along the axis. Nothing when no circle fits,
// the normal equations are singular, or the radius is not a positive number.
std::optional<step::Cylinder> tangent_cylinder(std::span<const step::Vec3> points, const step::Vec3& axis,
                                               const std::vector<TangentPlane>& planes);

// Makes the region tangent to the plane face `other` (see above); the largest
// node displacement, or a refusal text with the solid unchanged. The move limit
// is 0.1.
ForceResult tangent_fit(Polyhedron& p, const FaceSet& region, Id other, double tol);

}  // namespace qel::facet
