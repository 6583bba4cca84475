// Which exact curve a seam run between two faces takes: circles found from the
// two surfaces or from the run's nodes, the line where two planes or a plane and
// a tangent cylinder meet, and the tests a circle must pass.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "qel/step/geometry.hpp"

namespace qel::facet {

// The radius of a surface of revolution at the point o + x d of an axis line.
struct RadiusProfile {
    enum class Kind : std::uint8_t { constant, cone, torus, sphere } kind = Kind::constant;
    double r = 0;      // constant radius, cone radius, torus major, sphere radius
    double taper = 0;  // cone
    double c = 0;      // cone: axis . (o - origin)
    double h = 0;      // cone: axis . d
    double t = 0;      // torus and sphere: position of the centre along the line
    double minor = 0;  // torus
    double side = 1;   // torus: +1 for the outer half, -1 for the inner
    double at(double x) const;
};

// The profile of a Cylinder, Cone or Torus whose axis runs along d, or of a
// Sphere, whose origin or centre lies within `limit` of the line (o, d);
// `reference` picks the torus half. Nothing for other kinds.
std::optional<RadiusProfile> profile_of(const step::Surface& s, const step::Vec3& o, const step::Vec3& d,
                                        double reference, double limit);

// The torus's meridian circle towards the mean of the nodes.
std::optional<step::Circle> torus_meridian_circle(const step::Surface& s, std::span<const step::Vec3> nodes);

// The meridian circle where cylinder c continues torus t tangentially, when the
// nodes' meridian circle lies within 0.02 tol of it.
std::optional<step::Circle> torus_cylinder_circle(const step::Surface& t, const step::Surface& c,
                                                  std::span<const step::Vec3> nodes, double tol);

// The seven circle candidates of a run, in the order they are tried: the
// profile intersection, the torus-cylinder circles both ways, the torus
// meridian circles of A and B, and the cylinder circles of A and B.
std::array<std::optional<step::Circle>, 7> circle_candidates(const step::Surface& a, const step::Surface& b,
                                                             std::span<const step::Vec3> nodes, double tol);

// Whether a candidate carries the run: radius above tol, the nodes and their
// midpoints projected onto it within 0.5 tol of both surfaces, and every node
// within reach of it.
bool circle_accepted(const step::Circle& c, const step::Surface& a, const step::Surface& b,
                     std::span<const step::Vec3> nodes, double tol);

// How far nodes may lie from a circle along which two surfaces meet
// tangentially: 10 tol, or more beside a torus tube or a ball (A's first), by
// how far such a round departs from its tangent by tol.
double tangent_reach(const step::Surface& a, const step::Surface& b, double tol);

// The first accepted candidate.
std::optional<step::Circle> accepted_circle(const step::Surface& a, const step::Surface& b,
                                            std::span<const step::Vec3> nodes, double tol);

// A line by a point and a unit direction.
struct SeamLine {
    step::Vec3 point{};
    step::Vec3 dir{};
};

// The line where two planes (meeting at more than about 20 degrees) or a plane
// and a cylinder touching it meet, when every node lies within 10 tol of it.
std::optional<SeamLine> seam_line(const step::Surface& a, const step::Surface& b, std::span<const step::Vec3> nodes,
                                  double tol);

// The signed angle the nodes turn through about the circle's axis, node to node.
double total_turning(const step::Circle& c, std::span<const step::Vec3> nodes);

// Whether a circle passes the turning and length tests of a run with these
// nodes (an open run less than a full turn, a closed one a full turn within 0.1,
// and a node polyline no longer than 20 tol + 1.5 |turning| r).
bool circle_run_fits(const step::Circle& c, std::span<const step::Vec3> nodes, bool closed, double tol);

// Why a run got no circle, for the trace: the two kind names, and where a
// round surface gives an axis, how far the nodes spread along it and across it
// in units of tol, with both surfaces written out.
std::string no_circle_text(const step::Surface& a, const step::Surface& b, std::span<const step::Vec3> nodes,
                           double tol);

// The circle made exact on the surface of the face that keeps it: centred in a
// plane across it, the meridian circle of a torus across it, the circle of a
// sphere in its plane, or the circle of a coaxial round surface at its height.
// Nothing when the kept surface settles no circle.
std::optional<step::Circle> settle_on(const step::Circle& c, const step::Surface& kept);

// A settled circle and the surface the other face takes through it.
struct SettledCircle {
    step::Circle circle{};
    step::Surface free_surface;
};

// The circle settled on the kept surface, with the free face's surface moved to
// pass through it (the torus contact refit first, else a surface of the free
// face's kind that stays within tol of its present one); nothing when either
// is not found, and the circle then stays as accepted.
std::optional<SettledCircle> settle_circle(const step::Circle& c, const step::Surface& kept, const step::Surface& free,
                                           double tol);

}  // namespace qel::facet
