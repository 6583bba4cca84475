// Small solids for the round-chain tests: faces given as vertex cycles on
// planes, with the rounds' facets as narrow plane faces, and the round records
// that describe them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/rounds/shape.hpp"

namespace qel::test {

using qel::facet::Id;

// A solid whose faces are the given vertex cycles (outer loop first, the
// right-hand rule giving the outward normal), each on the plane through its
// first node with the Newell normal of its first loop; face i is cycle i.
qel::facet::Polyhedron solid_from_cycles(qel::facet::Points vertices,
                                         const std::vector<std::vector<std::vector<Id>>>& faces);

// Faces given as single vertex cycles (all on the plane z = 0), plus one
// triangle outside each side used by a single listed face, so that every side
// of the listed faces has exactly one face across it. Face i is cycle i.
qel::facet::Polyhedron collared_faces(qel::facet::Points vertices, const std::vector<std::vector<Id>>& cycles);

// A square plate [-w, w]^2 bored along the z axis: rings[k] = (z, radius) from
// the bottom (z = 0) to the top of the bore, each ring with `segments`
// vertices, vertex 0 on the +x side. Between rings k and k + 1 lies facet row k.
// The top face may lean: its height is z_top + x tan(tilt_deg). With
// `split_bottom` the bottom face is two faces, x <= 0 (first) and x >= 0, split
// through the ring's vertices at 90 and 270 degrees (segments divisible by 4).
struct BoredPlate {
    qel::facet::Polyhedron solid;
    Id bottom = 0;
    Id top = 0;
    std::optional<Id> bottom_right;      // the second bottom face when split
    std::vector<std::vector<Id>> rows;   // facet ids per row, by segment
    std::vector<std::vector<Id>> rings;  // vertex ids per ring, by segment
};
BoredPlate bored_plate(unsigned segments, const std::vector<step::Vec2>& rings, double w, double tilt_deg = 0,
                       bool split_bottom = false);

// A prism along +x from x = 0 to x = length over a profile polygon in the
// (y, z) plane, anticlockwise seen from +x. Face i lies on profile side i (from
// point i to point i + 1); then the cap at x = 0, then the cap at x = length.
// With `split` = (side s, x) the face of side s ends at x and the rest of the
// side is one more face after the caps.
struct Extruded {
    qel::facet::Polyhedron solid;
    Id cap0 = 0;
    Id cap1 = 0;
};
Extruded extruded_profile(const std::vector<step::Vec2>& profile, double length,
                          std::optional<std::pair<Id, double>> split = std::nullopt);

// The points of an arc of radius r about (cy, cz) in the (y, z) plane from
// angle a0 to a1 (degrees), `segments` sides, both ends included.
std::vector<step::Vec2> arc_points(double cy, double cz, double r, double a0, double a1, unsigned segments);

// The (y, z) profile of a square block of side front + 1 whose corner at
// y = z = front + 1 is rounded with radius 1 in 6 sides: points 0 (0, 0) and 1,
// the round's points 2..8 from angle 0 to 90 about (front, front), point 9 (0, front + 1).
std::vector<step::Vec2> fillet_profile(double front = 3);

// Runs `run` with QF_TRACE set and returns what it wrote to standard output.
std::string traced_stdout(const std::function<void()>& run);

// The tolerances the chain tests run with, and the coordinate axes.
namespace chain_defaults {
inline constexpr double kTol = 0.01;
inline constexpr double kAngleTol = 1;
inline constexpr step::Vec3 kX{1, 0, 0};
inline constexpr step::Vec3 kY{0, 1, 0};
inline constexpr step::Vec3 kZ{0, 0, 1};
}  // namespace chain_defaults

// A round record built from known geometry; v = axis x u.
facet::Shape round_record(std::vector<Id> facets, const step::Vec3& axis, const step::Vec3& centre, double r,
                          const step::Vec3& u, double start, double sweep, double len, std::int32_t sense, bool full,
                          double taper = 0);

// The round record of a full bore wall about z from height z0 to z1 (a hole:
// its wall faces the axis).
facet::Shape bore_record(const std::vector<Id>& facets, double z0, double z1, double r);

}  // namespace qel::test
