// Borders between a plane and a ball that only touches it. A ball tangent to a
// plane meets it at one point, so a border of mesh edges between the two faces
// is a curl of zero width around that point: no circle fits it, and it keeps
// the lines of the neighbouring seams from ending there. Such a border is
// merged into the touch point before the seam runs are fitted.
#pragma once

#include <cstdint>
#include <optional>

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// The point where the ball touches the plane, when the two meet in a circle of
// radius at most tol or miss each other by at most tol; else nothing.
std::optional<step::Vec3> touch_point(const step::Surface& a, const step::Surface& b, double tol);

// Every open border run between a Plane face and a Sphere face that touch at a
// point, with all its nodes within tol of that point, becomes one node there:
// the run's edges leave both faces and its nodes merge into its first node. Each
// merge is a trial edit, kept only when the touch point lies within tol of every
// face around the merged node and no face around it turns faulty. Returns the
// number of runs merged.
std::uint64_t merge_touch_borders(Polyhedron& p, double tol);

}  // namespace qel::facet
