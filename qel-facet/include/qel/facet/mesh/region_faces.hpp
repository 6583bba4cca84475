// The faces of a first polyhedron: one plane face per planar region.
#pragma once

#include <span>

#include "qel/facet/mesh/planar_regions.hpp"
#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

struct KnownSides;

// A polyhedron on `vertices` whose faces are the planar regions of the
// triangles: each face's loops are its region's boundary (each loop starting at
// its smallest vertex id), its surface the Newell plane of its largest loop, its
// `tris` the region's triangles; neighbouring faces share one straight edge per
// common side. `triangles` and `orig` are left empty for the caller to set.
// `known` may hand over the side map of these very triangles (the first build's).
Polyhedron faces_from_regions(Points vertices, std::span<const Triangle> triangles, double tol,
                              const Labels* labels = nullptr, KnownSides* known = nullptr);

}  // namespace qel::facet
