// A part's size, and how far the fixed merge lengths of welding and of the first
// polyhedron shrink on a small part.
#pragma once

#include <span>

#include "qel/step/geometry.hpp"

namespace qel::facet {

// The diagonal of the bounding box of the finite corners; 0 when there is none.
double part_diagonal(std::span<const step::Vec3> vertices);

// The share of the fixed merge lengths (the weld's knot lengths, the first
// polyhedron's short sides) that holds for the part whose vertices these are, at the
// internal scale: 1 when the diagonal of their bounding box is at least 0.48 (4.8 mm),
// the diagonal / 0.48 below. Those lengths were set for slivers on parts of several
// millimetres; on a chip a fraction of a millimetre across they reach its rounds,
// whose fine facets would be merged away. Corners that are not finite are passed
// over; no finite corner gives 0.
double small_part_scale(std::span<const step::Vec3> vertices);

}  // namespace qel::facet
