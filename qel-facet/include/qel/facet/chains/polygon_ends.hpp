// A link end closed by a polygon of mesh edges, walked into an ordered path
// from one corner to the other (sector) or once round (full round), with the
// left-over closed loops of a full round as islands.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "qel/facet/chains/link.hpp"

namespace qel::facet {

// The outline of a polygon end: `path` runs from `first` to `second` in the
// positive sense about the axis; a full round's corners are both its start node.
struct PolygonEnd {
    step::Loop path;
    Id first = 0;
    Id second = 0;
    std::vector<step::Loop> islands;
    bool operator==(const PolygonEnd&) const = default;
};

// The polygon end of the link's end, or "polygon end does not close", "polygon
// end does not reach the other corner", "polygon end runaway" or the refusal of
// sector_corners. Reads the model and the link only.
std::variant<PolygonEnd, std::string> polygon_ends(const Link& link, const Polyhedron& model,
                                                   const EdgeFaces& edge_faces, std::size_t end);

// True when some corner lies within 2 degrees of the node about the link.
bool near_corner(const Link& link, const Points& vertices, Id node, const std::vector<Id>& corners);

}  // namespace qel::facet
