// One HeightField over a region given as mesh triangles, over a chosen plane or
// over the region's mean plane. The region is never cut: one patch, or none.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// The field over the plane across the unit `normal` through the lowest vertex of
// the triangles, fitted to their vertices (within tol), four samples per
// triangle and the rim samples of the face set (within 2 x tol); the rim samples
// must also lie over the patch. Nothing without triangles or when no grid fits.
std::optional<step::Surface> fit_over_plane(const Polyhedron& p, const FaceSet& faces, const std::vector<Id>& triangles,
                                            const step::Vec3& normal, double tol);

// fit_over_plane over the normalised sum of the triangles' unit normals (each
// counted once, whatever its area); "no triangles" or "no height field".
std::variant<step::Surface, std::string> mean_plane_field(const Polyhedron& p, const FaceSet& faces,
                                                          const std::vector<Id>& triangles, double tol);

}  // namespace qel::facet
