// Which faces count as corner pieces: small faces that are not fillets running
// along their own axis, no larger than four times the largest radius of
// themselves and the curved faces around them.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <variant>

#include "qel/core/fault.hpp"
#include "qel/facet/blends/corner_blends.hpp"
#include "qel/facet/geometry/fillet_services.hpp"
#include "qel/facet/polyhedron_queries.hpp"

namespace qel::facet {
namespace {

constexpr double kShortSpan = 1.5;    // a round no longer than this many radii is a piece, not a fillet
constexpr double kPieceRadii = 4.0;  // a piece fits in a box this many radii across
constexpr double kFatTorus = 1.2;     // a torus with 1.2 minor > major is a corner piece

// The radius of a cylinder, cone, torus (minor) or sphere face; none for the rest.
std::optional<double> face_radius(const step::Surface& s) {
    if (const auto* c = std::get_if<step::Cylinder>(&s)) return c->r;
    if (const auto* c = std::get_if<step::Cone>(&s)) return c->r;
    if (const auto* t = std::get_if<step::Torus>(&s)) return t->minor;
    if (const auto* b = std::get_if<step::Sphere>(&s)) return b->r;
    return std::nullopt;
}

bool kind_test(const Polyhedron& p, Id f, const step::Surface& s) {
    if (std::holds_alternative<step::Plane>(s)) return p.tris[f].size() <= 2;
    if (const auto* c = std::get_if<step::Cylinder>(&s)) return short_along_axis(p, f, c->origin, c->axis, c->r);
    if (const auto* c = std::get_if<step::Cone>(&s)) return short_along_axis(p, f, c->origin, c->axis, c->r);
    if (const auto* t = std::get_if<step::Torus>(&s)) return kFatTorus * t->minor > t->major;
    return std::holds_alternative<step::Sphere>(s) || std::holds_alternative<step::HeightField>(s);
}

}  // namespace

bool short_along_axis(const Polyhedron& p, Id f, const step::Vec3& origin, const step::Vec3& axis, double r) {
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    for (Id v : face_nodes(p, f)) {
        const double t = step::dot(step::sub(at(p.vertices, v), origin), axis);
        if (std::isnan(t)) continue;
        lo = std::min(lo, t);
        hi = std::max(hi, t);
    }
    if (lo > hi) return true;
    return hi - lo <= kShortSpan * r;
}

bool corner_piece(const EdgeFaces& map, const Polyhedron& p, Id f) {
    const auto& face = at(p.faces, f);
    if (!face) return false;
    if (!kind_test(p, f, face->surface)) return false;
    double c = 0;
    auto take = [&c](const step::Surface& s) {
        if (const auto r = face_radius(s); r && !std::isnan(*r)) c = std::max(c, *r);
    };
    take(face->surface);
    for (Id g : edge_neighbours(p, f, map))
        if (const auto& other = at(p.faces, g)) take(other->surface);
    step::Vec3 lo{}, hi{};
    bool first = true;
    for (Id v : face_nodes(p, f)) {
        const step::Vec3& q = at(p.vertices, v);
        for (int k = 0; k < 3; ++k) {
            lo[k] = first ? q[k] : std::min(lo[k], q[k]);
            hi[k] = first ? q[k] : std::max(hi[k], q[k]);
        }
        first = false;
    }
    const double extent = first ? std::numeric_limits<double>::quiet_NaN() : step::norm(step::sub(hi, lo));
    return kPieceRadii * c >= extent;
}

}  // namespace qel::facet
