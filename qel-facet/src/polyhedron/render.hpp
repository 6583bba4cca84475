// The full text rendering of a solid that the journal check compares.
#pragma once

#include <string>

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// Lists vertices, edges, every face slot, `tris`, `triangles`, `merged_tris` and
// both vertex-pair maps sorted by key, values in the one-line text form of
// geometry. Reals are written in their shortest round-trip form, so two
// renderings are equal exactly when every value is identical (a zero of the
// other sign differs, any two NaN are equal).
std::string render_solid(const Polyhedron& p);

}  // namespace qel::facet
