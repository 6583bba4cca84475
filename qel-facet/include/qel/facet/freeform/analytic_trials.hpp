// Whether one analytic surface carries a set of faces after all: a cylinder or
// cone about a coordinate axis, or the cylinder or cone of the revolution fit
// checked against the faces' mesh triangles. Pure questions: nothing changes.
#pragma once

#include <optional>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/rewrite/provider.hpp"

namespace qel::facet {

// A Cylinder about the x, y or z axis (first that passes) through the faces'
// loop vertices within 0.2 tol, every face standing on it within 10 degrees.
std::optional<step::Surface> cylinder_trial(const Polyhedron& p, const Provider& provider, const FaceSet& faces,
                                            double tol);

// A Cone about the x, y or z axis whose faces all make one angle with it,
// turn at least 5 degrees about it and lie on it within 10 degrees.
std::optional<step::Surface> cone_trial(const Polyhedron& p, const Provider& provider, const FaceSet& faces,
                                        double tol);

// fit_revolution's Cylinder (or Cone with `cone`), kept only when every vertex
// of the faces' mesh triangles lies on it within tol and at most 2 % of the
// triangle area disagrees with it in normal direction.
std::optional<step::Surface> revolution_trial(const Polyhedron& p, const FaceSet& faces, bool cone, double tol);

}  // namespace qel::facet
