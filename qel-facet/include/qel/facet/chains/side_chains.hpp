// The two sides of a sector link as paths of its border edges against side
// material, from a corner of one end outline to a corner of the other.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "qel/facet/chains/face_pieces.hpp"

namespace qel::facet {

// The path of side edges from `from` to `to`, never reusing an edge and never
// taking one of `used`; "side edges do not chain", "side chain runaway" or the
// refusal of border_edges. Reads the model and the link only.
std::variant<SidePath, std::string> side_chains(const Link& link, const Polyhedron& model, const EdgeFaces& edge_faces,
                                                Id from, Id to, const EdgeIdHashSet& used);

// The edges of the paths of the polygon rings among `picks`.
EdgeIdHashSet end_edges(const Rings& rings, const std::vector<Id>& picks);

}  // namespace qel::facet
