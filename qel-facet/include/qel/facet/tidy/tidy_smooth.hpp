// Smoothing the borders of a face just made by a tidy: nodes in the middle of
// a straight border run with one analytic neighbour move onto the line where
// the two surfaces meet.
#pragma once

#include <optional>

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// The largest distance a vertex moved (0 when nothing moved or every move was
// taken back); only vertex positions change.
double smooth_borders(Polyhedron& p, Id face, double work_tol);

namespace border {
// Up to three steps along the surface normal from p towards the surface (not
// the closest point: a step goes the distance to the surface along the normal
// at p, to whichever side lands nearer).
std::optional<step::Vec3> project_to_surface(const step::Surface& s, const step::Vec3& p);
}  // namespace border

}  // namespace qel::facet
