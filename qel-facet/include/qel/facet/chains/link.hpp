// The links of a round chain: one record per round of the chain, with what it
// meets at its two axial ends (a cap plane, a coaxial seam partner, a polygon of
// mesh edges) and along its sides, and the border of its face set.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/rounds/shape.hpp"

namespace qel::facet {

// A face along a link's side: kind 0 is a face of a tangent partner link, kind 1
// a side plane with its unit normal and a point of it.
struct SideRecord {
    Id face = 0;
    int kind = 0;
    step::Vec3 normal{};
    step::Vec3 point{};
    bool operator==(const SideRecord&) const = default;
};

using LinkIdSet = std::unordered_set<Id, IdHash>;
template <class T>
using PerEnd = std::array<T, 2>;

// One round of a chain. Angles are degrees, lengths model units; end 0 is the
// end at the lower axial position.
struct Link {
    PerEnd<std::optional<Id>> cap;   // the plane across the axis that closes the end
    PerEnd<std::optional<Id>> seam;  // the coaxial link that continues the round
    std::vector<Id> facets;          // the round's facets as detected, never changed
    Shape round;                     // the round as detected; the named fields below are current
    step::Vec3 axis{};
    step::Vec3 centre{};
    double r = 0;      // radius at the axial position of `centre`
    double start = 0;  // where the sector begins, from `u` towards `v`
    double sweep = 0;
    step::Vec3 u{};
    step::Vec3 v{};
    double len = 0;    // axial extent, len/2 to either side of `centre`
    double taper = 0;  // radius change per unit of axial travel
    std::int32_t sense = 0;
    bool full = false;
    PerEnd<std::vector<Id>> poly_edges;  // edges of a polygon end
    PerEnd<std::vector<Id>> cap_edges;   // border edges shared with the cap
    PerEnd<std::vector<Id>> seam_edges;  // border edges shared with the seam partner
    std::vector<SideRecord> sides;
    LinkIdSet partners;  // the links paired with this one
    Id id = 0;           // position in the chain
    double tol = 0;
    std::map<Id, Id> tangent;  // face of a partner link bordering this one -> that link
    FaceSet faces;             // the faces the link's new face replaces
    double centre_z = 0;       // centre . axis
    PerEnd<double> ends{};     // axial positions of the two ends
    PerEnd<std::set<Id>> raw;  // coaxial links met at a polygon end, not its seam
    FaceSet polysides;         // faces along the sides that are not single side planes
    FaceSet endplanes;         // oblique end planes
    double end_cos = 1;        // cosine and sine of the angular tolerance
    double side_sin = 0;
    PerEnd<bool> polyend{};  // the end is closed by a polygon path
    bool unify = false;      // the link absorbs sliver triangles
};

// The round as the link holds it now (centre, radius, angles, frame, length,
// taper, flags and the detected facets); the other values as detected.
Shape link_shape(const Link& link);

// `end` when it names an end of a link (0 or 1); anything else is an internal fault.
std::size_t checked_end(std::size_t end);

// Whether the id stands in the list.
bool in_list(const std::vector<Id>& list, Id e);

// One border edge of a link's face set: the link's face that uses it and the
// face on the other side.
struct BorderEdge {
    Id edge = 0;
    Id face = 0;
    Id other = 0;
    bool operator==(const BorderEdge&) const = default;
};

// The refusal of a chain attempt: the link the caller should act on, if any.
struct ChainError {
    std::optional<Id> link;
    std::string message;
    bool operator==(const ChainError&) const = default;
};
// Empty on success, else the refusal.
using ChainResult = std::optional<ChainError>;

struct Border {
    std::vector<BorderEdge> edges;
    std::optional<std::string> error;  // "non-manifold boundary"
};

// The edges of the link's faces whose other use lies outside the set, in
// ascending face, loop and use order. An edge with no other use, or with more
// than one, refuses the whole border with "non-manifold boundary". A removed or
// unknown face of the set and an edge without an entry are internal faults.
Border border_edges(const Link& link, const FaceTable& faces, const EdgeFaces& edge_faces);
// The same for any face set.
Border border_edges(const FaceSet& set, const FaceTable& faces, const EdgeFaces& edge_faces);

// True when the face's loop areas, summed, are below 4 a b (a face without
// loops has area 0).
bool is_sliver(const Polyhedron& model, Id face, double a, double b);

// The angle of p about the link, degrees in [0, 360): atan2 of its offset from
// `centre` along `v` and along `u`.
double point_angle(const Link& frame, const step::Vec3& p);

// The signed step of `angle` from `reference`, both degrees, brought into [-180, 180).
double angle_step(double reference, double angle);

// The signed angle in degrees, in [-180, 180), from points[reference] to
// points[i] about the link's frame.
double angle_key(const Link& frame, const Points& points, std::size_t reference, std::size_t i);

}  // namespace qel::facet
