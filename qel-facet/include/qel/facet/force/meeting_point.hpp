// The point near a start point where several surfaces meet: the new place of a
// node at which the faces carrying those surfaces come together.
#pragma once

#include <optional>
#include <span>

#include "qel/step/geometry.hpp"

namespace qel::facet {

// At most 20 damped Newton steps onto the tangent planes of every Plane,
// Cylinder, Cone, Torus and Sphere of the list (the other kinds take no part).
// Where the surfaces do not all meet, the steps settle on a compromise (midway
// between two parallel planes). Nothing when a surface has no closest point, or
// no normal where the point lies on it. Callers check the distances themselves.
// Whether surfaces of this kind take part in meeting_point: Plane, Cylinder,
// Cone, Torus and Sphere.
bool meets_in_solve(const step::Surface& s);

std::optional<step::Vec3> meeting_point(std::span<const step::Surface* const> surfaces, step::Vec3 start);

}  // namespace qel::facet
