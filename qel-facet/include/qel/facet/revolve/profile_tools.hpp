// Two-dimensional tools for profiles in the half-plane of an axis: a point X
// maps to (r, z) about the axis through P with unit direction A, z = A.(X - P)
// and r = |X - P - z A|. The principal line of a point set, whether a face lies
// on a profile element, the surface an element sweeps about the axis, the lines
// tangent to a circle near given points, and torus pieces that nearly coincide.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

struct Provider;

// Profile elements in the (r, z) half-plane: the line n . ((r, z) - p) = 0
// (n of unit length) and the circle of radius r about c.
struct ProfileLine {
    step::Vec2 n{};
    step::Vec2 p{};
    bool operator==(const ProfileLine&) const = default;
};
struct ProfileCircle {
    double r = 0;
    step::Vec2 c{};
    bool operator==(const ProfileCircle&) const = default;
};
using ProfileElement = std::variant<ProfileLine, ProfileCircle>;

// A straight line of the plane: point p and unit direction d (used as given).
struct Line2d {
    step::Vec2 p{};
    step::Vec2 d{};
    bool operator==(const Line2d&) const = default;
};

// (r, z) of x about the axis through p with unit direction a.
step::Vec2 profile_point(const step::Vec3& p, const step::Vec3& a, const step::Vec3& x);

// The line through the mean of the points along their direction of largest
// spread, normal (-sin(t/2), cos(t/2)) with t = atan2(2 Sxy, Sxx - Syy);
// nothing when the points do not spread (none, all equal, or not a number).
std::optional<ProfileLine> point_stats_2d(std::span<const step::Vec2> points);

// What face_fits_element reads: the model's provider, each face's unit normal
// in profile coordinates, the axis, the smallest |cos| between that normal and
// the element's direction, and the tolerance.
struct ElementFitContext {
    const Provider& provider;
    const std::unordered_map<Id, step::Vec2, IdHash>& normals;
    step::Vec3 p{};
    step::Vec3 a{};
    double min_cos = 0;
    double tol = 0;
};

// True when the face's profile normal lies within min_cos of the element's
// direction and every vertex of the face lies within tol of the element. A face
// without a provider entry is the internal fault "provider face", one without a
// profile normal "no entry found for key".
bool face_fits_element(const ElementFitContext& ctx, const ProfileElement& element, Id face);

// Surface kinds element_surface may build besides a Plane.
inline constexpr std::uint8_t kind_cylinder = 0x01;
inline constexpr std::uint8_t kind_cone = 0x02;
inline constexpr std::uint8_t kind_torus = 0x04;
inline constexpr std::uint8_t kind_sphere = 0x08;

// The surface the element sweeps about the axis (p, a), judged on its (r, z)
// points: a Plane, or a Cylinder, Cone, Torus or Sphere that `kinds` allows;
// nothing when none fits. Meant for at least one point.
std::optional<step::Surface> element_surface(const ProfileElement& element, std::span<const step::Vec2> points,
                                             const step::Vec3& p, const step::Vec3& a, double tol,
                                             std::uint8_t kinds);

// Copies of the lines, in input order, whose distance from the centre c differs
// from r by at most r / 4 and whose foot point (nearest to c) has one of the
// points within r / 4.
std::vector<Line2d> lines_near_point(std::span<const step::Vec2> points, const step::Vec2& c, double r,
                                     std::span<const Line2d> lines);

// One fitted torus piece: the caller's index, centre and radii.
struct TorusPiece {
    Id id = 0;
    step::Vec3 centre{};
    double major = 0;
    double minor = 0;
};

// Ids of the pieces that have a near-miss partner: a piece whose summed
// difference of centre, major and minor radius lies above 2 tol (not the same
// torus) and below a tenth of the smaller minor radius (not a different one).
std::unordered_set<Id, IdHash> scattered_torus_pieces(std::span<const TorusPiece> pieces, double tol);

}  // namespace qel::facet
