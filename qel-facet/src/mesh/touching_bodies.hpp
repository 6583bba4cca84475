// Bodies of a mesh that touch along a side or at a corner, kept apart before
// the first polyhedron is cut from it.
#pragma once

#include <optional>
#include <vector>

#include "mesh/triangle_sides.hpp"
#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// Gives each closed body of the mesh its own copy of every vertex it shares
// with another body, appended to `vertices`, and renumbers its triangles'
// corners to them. A body is a group of triangles joined through sides that
// exactly two triangles have; it is closed when each side of its triangles is
// had by exactly two of its own triangles, so a body that touches another
// along a side has two of that side's four triangles. Groups that are not
// closed (pieces of one body split by a crack or a T-junction) share their
// vertices as before. Returns the number of vertices added. With `keep`, a
// mesh that needs no copies leaves there the side map it was judged by.
std::size_t part_touching_bodies(Points& vertices, std::vector<Triangle>& triangles,
                                 std::optional<KnownSides>* keep = nullptr);

}  // namespace qel::facet
