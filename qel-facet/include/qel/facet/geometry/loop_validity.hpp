// Whether a face of the solid is a usable face: it has a boundary, covers some
// mesh area, visits no vertex twice, has no zero-length side or needle-sharp
// turn, and its boundary does not cross itself on its surface.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// The first failing test as its fixed text ("no loop", "no area", "a node twice",
// "an edge without length", "a spike", "loops cross", "loops cross or wind
// alone"), or nothing when the face passes. A removed face is an internal fault.
std::optional<std::string> check_face_loops(const Polyhedron& p, Id face);

// check_face_loops of a plane face, with the crossings counted among the loops
// of the given indices (ascending) alone: the other tests still read every
// loop. The answer for the whole face when its other loops are known not to
// cross one another and lie far from the given ones.
std::optional<std::string> check_face_loops_among(const Polyhedron& p, Id face, std::span<const std::size_t> loops);

// The nodes where loops pass a second time (each once, in the order met): a
// loop through one node twice, or two loops that touch there.
std::vector<Id> repeated_nodes(const std::vector<step::Edge>& edges, const std::vector<step::Loop>& loops);

}  // namespace qel::facet
