// The circle along which a torus touches a coaxial plane, cylinder or cone, and
// the nudge of the second surface that makes them touch exactly.
#pragma once

#include <optional>
#include <variant>

#include "qel/step/geometry.hpp"

namespace qel::facet {

// The cross-section of a surface of revolution in the half-plane through an
// axis, in (rho, z): a line through (rho0, z0) across the unit normal
// (n_rho, n_z), or a circle.
struct MeridianLine {
    double rho0 = 0;
    double z0 = 0;
    double n_rho = 0;
    double n_z = 0;
};
struct MeridianCircle {
    double r = 0;
    double rho_c = 0;
    double z_c = 0;
};
using Meridian = std::variant<MeridianLine, MeridianCircle>;

// The profile of a Plane across the axis, or of a Cylinder, Cone or Torus about
// it; nothing for other kinds or surfaces not coaxial with (o, n).
std::optional<Meridian> meridian_profile(const step::Surface& s, const step::Vec3& o, const step::Vec3& n);

struct TangentCircle {
    step::Surface b;         // the second surface, moved to touch the first
    step::Circle contact{};  // centre, unit axis, radius
};

// When one surface is a torus and the other a coaxial plane, cylinder or cone
// whose profiles touch within tol: B moved to touch A exactly, and the circle of
// contact. A is never changed.
std::optional<TangentCircle> tangent_circle(const step::Surface& a, const step::Surface& b, double tol);

}  // namespace qel::facet
