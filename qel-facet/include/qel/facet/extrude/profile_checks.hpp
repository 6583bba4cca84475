// Whether a profile polyline cut out of a face group's boundary can carry an
// extrusion, and how many distinct radii the arcs along it have.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "qel/step/geometry.hpp"

namespace qel::facet {

// The head of the extrusion trace lines: "extrusion along [x, y, z]: N facets, "
// with three decimals per component.
std::string extrusion_along(const step::Vec3& d, std::size_t face_count);

// Refuses (nothing) a profile of fewer than 4 points, one whose heights along d
// spread by more than tol, one shorter than 60 tol, one that turns by more than
// 30 degrees at a point, and one that is a single circle within tol; otherwise
// gives the number of distinct radii. With `trace` on, every refusal but the
// first and the radii count print one line each.
std::optional<std::uint64_t> screen_extrusion_profile(std::span<const step::Vec3> profile, bool closed,
                                                      const step::Vec3& d, double tol, std::size_t face_count,
                                                      bool trace);

// Splits the 2-D profile greedily into spans that are straight or circular
// within tol and counts the radii of the circular ones, radii within 5 percent
// above a counted one counting once. Radii of 1e5 tol and more are not counted.
std::uint64_t count_profile_radii(std::span<const step::Vec2> points, bool closed, double tol);

}  // namespace qel::facet
