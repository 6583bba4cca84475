// Continuing a line of mesh edges across the next triangle, and splitting the
// welded mesh along such a continuation so that it becomes real mesh edges.
#pragma once

#include <optional>
#include <variant>
#include <vector>

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// A point of an extension path: an existing mesh vertex ...
struct Node {
    Id vertex = 0;
    bool operator==(const Node&) const = default;
};
// ... or the point first + t (second - first) inside a mesh edge, 0.1 < t < 0.9.
struct OnEdge {
    Id first = 0;
    Id second = 0;
    double t = 0;
    bool operator==(const OnEdge&) const = default;
};
using PathPoint = std::variant<Node, OnEdge>;

// The line's last edge runs from vertex a to vertex b: its continuation beyond
// b, straight across the one triangle of a live face at b that it crosses
// nearest to the middle of the far edge (the higher triangle id on a tie). The
// path is [Node(b), the crossing], a crossing within a tenth of the edge from
// a corner snapped to that corner; nothing when no covered triangle at b lies
// ahead. The direction is laid into each triangle's plane. Changes nothing.
std::optional<std::vector<PathPoint>> extend_line(const Polyhedron& p, Id a, Id b);

// The position of a path point in the vertex table (an OnEdge interpolated).
step::Vec3 path_position(const Points& vertices, const PathPoint& point);

struct PathSplit {
    std::vector<Id> nodes;  // the vertex of every path point, in path order
    std::vector<Id> roots;  // per appended triangle, the triangle it was cut from that existed before
};

// Makes every OnEdge point a new vertex (moved onto the cylinder of a circular
// face edge whose circle both ends of the crossed edge lie on) and splits every
// triangle having the crossed edge as a side into two with the winding kept:
// the triangle keeps its id, the second half is appended and joins the face
// that owned the triangle. Faces, loops and edges are not touched; no journal.
PathSplit split_along_path(Polyhedron& p, const std::vector<PathPoint>& path);

}  // namespace qel::facet
