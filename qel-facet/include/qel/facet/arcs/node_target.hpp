// Where a run's end node goes when the run becomes a straight edge: onto the
// line and onto the circles and lines kept earlier through that node, when such
// a point lies within the node's reach.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <optional>
#include <span>
#include <vector>

#include "qel/facet/arcs/run_maps.hpp"

namespace qel::facet {

// A curve kept through a node: a circle (centre, unit axis, radius) or a line
// (point, unit direction).
enum class NodeCurveKind : std::uint8_t { circle, line, other };
struct NodeCurve {
    NodeCurveKind kind = NodeCurveKind::line;
    step::Vec3 point{};
    step::Vec3 dir{};
    double r = 0;
};
using NodeCurves = std::unordered_map<Id, std::vector<NodeCurve>, IdHash>;

// What node_target needs for one run: the kept curves, the new line (point and
// unit direction), tol and the maps.
struct NodeTargetContext {
    const NodeCurves* curves = nullptr;
    step::Vec3 line_point{};
    step::Vec3 line_dir{};
    double tol = 0;
    const Polyhedron* model = nullptr;
    const EdgeFaces* edge_faces = nullptr;
    const NodeEdges* node_edges = nullptr;
};

// The faces of the edges at vertex v, an entry per use (repeats kept).
std::vector<Id> faces_at_node(const EdgeFaces& edge_faces, const NodeEdges& node_edges, Id v);

// How far a node among these faces may move: sqrt(2 R tol) in [tol, 20 tol], R
// the largest Cylinder, Sphere or Torus tube radius among them.
double node_reach(const FaceTable& faces, const std::vector<Id>& ids, double tol);

// The point near `start` on every one of the curves, found by averaging its
// projections onto them; nothing when it stays farther than 0.01 tol from one
// of them or lies beyond `reach` of start.
std::optional<step::Vec3> common_point(std::span<const NodeCurve> curves, const step::Vec3& start, double tol,
                                       double reach);

// The point on the line and on every curve kept through the node near `start`,
// or the foot of `start` on the line when there is none within reach.
step::Vec3 node_target(const NodeTargetContext& ctx, Id node, const step::Vec3& start);

}  // namespace qel::facet
