// The corners of a sector link's end: the two end nodes where the end ring
// meets the faces along the sides, and where on the ring each corner is placed.
// Also the small ring geometry the chain steps share.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "qel/facet/chains/link.hpp"

namespace qel::facet {

// The nodes of one end: those of its polygon edges, or the nodes of the link's
// faces that lie within 2 tol of the end plane; ascending.
FaceSet end_nodes(const Link& link, const Polyhedron& model, std::size_t end);

// The nodes of the link's polysides and end planes.
FaceSet side_material_nodes(const Link& link, const Polyhedron& model);

// The two corner nodes (near `start`, near `start` + `sweep`) of an end, or
// "sector corners missing" / "sector corners ambiguous".
using CornerPair = std::pair<Id, Id>;
std::variant<CornerPair, std::string> sector_corners(const Link& link, const Polyhedron& model, std::size_t end);

// Sort key of a corner candidate for the angle x: the angular distance in
// tenths of a degree (rounded half away from zero), then the distance from the
// end plane.
std::pair<double, double> corner_key(const Link& link, const Polyhedron& model, std::size_t end, Id node, double x);

// A corner off the end plane replaced by the first candidate on the plane, at
// most tol farther along the ring and joined to it by a polygon edge.
Id snap_corner(const Link& link, const Polyhedron& model, std::size_t end, Id node, double x, Id other,
               const std::vector<Id>& candidates);

// The angle of a vertex about the link, degrees in [0, 360).
double node_angle(const Link& link, const Points& vertices, Id node);

// The point of the ring (centre c, radius R, frame u, v) at angle a degrees.
step::Vec3 ring_point(const step::Vec3& c, const step::Vec3& u, const step::Vec3& v, double R, double a);

// An end ring of a sector end: its centre on the axis and its radius.
struct RingCircle {
    step::Vec3 c{};
    double R = 0;
};

// True when the first side plane holding the node lies within tol of it and the
// node lies within tol of the ring's radius.
bool corner_on_side(const Link& link, const Polyhedron& model, const RingCircle& ring, Id node);

// A placed corner: kind 2 on a side plane (with its point), kind 1 a node of a
// polyside or end plane keeping its own angle.
struct Corner {
    double angle = 0;
    int kind = 0;
    Id node = 0;
    std::optional<step::Vec3> point;
    bool operator==(const Corner&) const = default;
};

// Where the corner node goes on the ring, or "side plane parallel to the cap",
// "circle misses the side plane", "corner without side plane", "corner folds its
// side face" (the plane cut folds the side face and the node's own angle lies
// off the plane).
std::variant<Corner, std::string> fold_corners(const Link& link, const Polyhedron& model, const RingCircle& ring,
                                               Id node);

}  // namespace qel::facet
