// Moving the border nodes of a rolling-ball face onto the curves where the
// ball touches its sides or cuts its other neighbours, as one journaled trial
// per batch, with the targets' geometry and the faulty-face check behind it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qel/facet/blends/ball_geometry.hpp"
#include "qel/facet/polyhedron.hpp"
#include "qel/facet/rewrite/rewrite_error.hpp"

namespace qel::facet::ball {

struct NodeMove {
    Id node = 0;
    step::Vec3 to{};
};

// The faces judged after a batch (with tol), the trace flag and the ball's number.
struct MoveEnv {
    FaceSet check;
    double tol = 0;
    bool trace = false;
    std::uint64_t ball = 0;
};

// Node id -> the faces that have the node on a loop.
using NodeFaces = std::unordered_map<Id, FaceSet, IdHash>;

// Moves all nodes or none: kept when no face of the check set turns faulty. A
// Pipe ball face widens its angular range over its nodes, up to pi.
void nodes_onto_ball(const MoveEnv& env, Polyhedron& p, Id ball, const std::vector<NodeMove>& moves,
                     const std::string& label);

// Live, and suspect as a STEP face or with a loop fault.
bool is_faulty(const Polyhedron& p, Id face, double tol);
FaceSet faulty_faces(const FaceSet& faces, double tol, const Polyhedron& p);

// The union of the nodes' face sets; a node missing from the map is the
// internal fault "no entry found for key".
FaceSet faces_of_nodes(const std::vector<Id>& nodes, const NodeFaces& map);

// Per node: 0 when its one other face carries the first side surface, 1 the
// second, nothing otherwise (or when the node lies on other than two faces).
std::vector<std::optional<std::uint8_t>> node_sides(const std::vector<Id>& nodes, const NodeFaces& map, Id ball,
                                                    const Polyhedron& p, const step::Surface& first,
                                                    const step::Surface& second);

// For node indices [begin, end): where the ball touches the node's side.
std::vector<std::optional<step::Vec3>> contact_points(const std::vector<std::optional<std::uint8_t>>& sides,
                                                      const BallFrame& frame, const Polyhedron& p,
                                                      const std::vector<Id>& nodes,
                                                      const std::pair<step::Surface, double>& first,
                                                      const std::pair<step::Surface, double>& second,
                                                      std::size_t begin, std::size_t end);

// The point on c at distance r from its ball centre near x (Newton, at most 40
// steps); x holds the last iterate. Nothing where c's normal runs along the
// ball's radius.
std::optional<step::Vec3> crease_point(const BallFrame& frame, step::Vec3& x, const step::Surface& c);

// Farther than 0.1 tol from the node.
bool crease_moved(const Polyhedron& p, Id node, double tol, const step::Vec3& to);
// The distance from the node in micrometres (model length x 10000).
double crease_shift_um(const Points& vertices, Id node, const step::Vec3& to);

// A text as a quoted string with backslash escapes.
std::string quoted_text(const std::string& text);
// The refusal of the face rewrite as printed: Reject("reason", None) or
// Reject("reason", Some(n)); `alternate` puts each field on a line of its own.
std::string reject_text(const RewriteError& e, bool alternate = false);

}  // namespace qel::facet::ball
