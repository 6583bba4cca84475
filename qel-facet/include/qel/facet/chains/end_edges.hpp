// The per-end edge lists of a link kept consistent while its ends are
// classified and repaired: turning an end into a polygon end, adding polygon
// edges, putting a stray edge on the nearer free end; the tests that judge a
// neighbouring face; the error that blames the smaller of two links; and the
// keyed creation of an end ring's corner vertices.
#pragma once

#include <map>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "qel/facet/chains/link.hpp"

namespace qel::facet {

// Ends the edge lists with what the end held: its seam and cap edges join the
// polygon edges, the seam link joins `raw`, the cap and seam are cleared.
void make_polygon_end(Link& link, std::size_t end);

// Adds e to the end's polygon edges; a cap there gives up its edges first.
void append_polygon_edge(Link& link, std::size_t end, Id e);

// Puts e (vertices a and b) on the end its middle is nearer to, or on the only
// end free of a seam; refuses with "two neighbours at one end" or "unknown
// neighbour in the middle of the shape".
std::optional<std::string> polyend_edge(Link& link, const Points& vertices, Id e, Id a, Id b);

// The ends (0, then 1) that have no seam.
std::vector<std::size_t> free_ends(const Link& link);

// Adds every border edge whose two vertices are nodes of the polygon end.
void add_end_edges(Link& link, const Polyhedron& model, const std::vector<BorderEdge>& border, std::size_t end);

// The refusal `message` naming link j when it has fewer faces than link i, else i.
ChainError seam_error(const std::vector<Link>& links, Id i, Id j, std::string message);

// What one classification call gathers about the faces across a link's border:
// per face the axial extent [zlo, zhi] and the angular span (first angle, lo, hi)
// of the vertices of the border edges it lies across.
struct AngleSpan {
    double a0 = 0;
    double lo = 0;
    double hi = 0;
    double span() const { return hi - lo; }
};
struct NeighbourMaps {
    std::unordered_map<Id, std::array<double, 2>, IdHash> extent;
    std::unordered_map<Id, AngleSpan, IdHash> span;
    double zmin = 0;
    double zmax = 0;
    // The entries of face g; internal fault "no entry found for key" without them.
    const std::array<double, 2>& extent_of(Id g) const;
    const AngleSpan& span_of(Id g) const;
};

// True when face g runs along the link rather than closing one of its ends.
bool raw_face_test(const Link& link, const Polyhedron& model, const NeighbourMaps& maps, Id g, double angle_tol);

// Face id -> the link owning it.
using FaceOwner = std::unordered_map<Id, Id, IdHash>;

// The border items (edge, other face), in border order, whose other face is a
// polyside, or a live plane not across the axis that belongs to no link and is
// neither a side record nor an end plane.
std::vector<std::pair<Id, Id>> side_plane_candidate(const std::vector<BorderEdge>& border, const FaceOwner& face_owner,
                                                    const Link& link, const Polyhedron& model);

// One corner vertex of an end ring: an existing node, an existing node moved to
// a point, or a new vertex at a point.
struct ExistingVertex {
    Id node = 0;
};
struct MovedVertex {
    Id node = 0;
    step::Vec3 point{};
};
struct NewVertex {
    step::Vec3 point{};
};
using EndVertex = std::variant<ExistingVertex, MovedVertex, NewVertex>;
using EndVertexKey = std::pair<Id, Id>;  // (end ring, corner 0 or 1)
using EndVertexMemo = std::map<EndVertexKey, Id>;

// The vertex that `want` describes; a new vertex is made once per key.
Id end_vertex(EndVertexMemo& memo, Points& vertices, EndVertexKey key, const EndVertex& want);

}  // namespace qel::facet
