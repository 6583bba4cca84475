// The contact circle of a torus and a coaxial plane, cylinder or cone. Both
// surfaces are cut by a half-plane through the common axis: the torus gives a
// circle, the other surface a line. When the circle's distance from the line
// differs from its radius by at most tol, the second surface is moved by that
// gap so that the two touch exactly, and the point of contact, turned about
// the axis, is the circle along which the faces meet.
#include "qel/facet/arcs/tangent_circle.hpp"

#include <cmath>

namespace qel::facet {

using namespace qel::step;

namespace {

constexpr double kDirectionAlongAxis = 1e-6;  // 1 - |m . n| of a direction along the axis
constexpr double kOriginOnAxis = 1e-6;    // a surface's origin lies this close to the axis

bool along(const Vec3& m, const Vec3& n) { return 1 - std::abs(dot(normalized(m), n)) <= kDirectionAlongAxis; }

bool on_axis(const Vec3& p, const Vec3& o, const Vec3& n) {
    const Vec3 w = sub(p, o);
    return norm(sub(w, scale(n, dot(w, n)))) < kOriginOnAxis;
}

struct SurfaceAxis {
    Vec3 o{};
    Vec3 n{};
};

std::optional<SurfaceAxis> surface_axis(const step::Surface& s) {
    if (const auto* c = std::get_if<step::Cylinder>(&s)) return SurfaceAxis{c->origin, normalized(c->axis)};
    if (const auto* c = std::get_if<step::Cone>(&s)) return SurfaceAxis{c->origin, normalized(c->axis)};
    if (const auto* t = std::get_if<step::Torus>(&s)) return SurfaceAxis{t->center, normalized(t->axis)};
    return std::nullopt;
}

}  // namespace

std::optional<Meridian> meridian_profile(const step::Surface& s, const Vec3& o, const Vec3& n) {
    if (const auto* p = std::get_if<step::Plane>(&s)) {
        if (!along(p->normal, n)) return std::nullopt;
        return MeridianLine{0, dot(sub(p->origin, o), n), 0, 1};
    }
    if (const auto* c = std::get_if<step::Cylinder>(&s)) {
        if (!along(c->axis, n) || !on_axis(c->origin, o, n)) return std::nullopt;
        return MeridianLine{c->r, 0, 1, 0};
    }
    if (const auto* c = std::get_if<step::Cone>(&s)) {
        if (!along(c->axis, n) || !on_axis(c->origin, o, n)) return std::nullopt;
        const double k = dot(c->axis, n) * c->taper;
        const double len = std::sqrt(k * k + 1);
        return MeridianLine{c->r, dot(sub(c->origin, o), n), 1 / len, -k / len};
    }
    if (const auto* t = std::get_if<step::Torus>(&s)) {
        if (!along(t->axis, n) || !on_axis(t->center, o, n)) return std::nullopt;
        return MeridianCircle{t->minor, t->major, dot(sub(t->center, o), n)};
    }
    return std::nullopt;
}

std::optional<TangentCircle> tangent_circle(const step::Surface& a, const step::Surface& b, double tol) {
    auto axis = surface_axis(a);
    if (!axis) axis = surface_axis(b);
    if (!axis) return std::nullopt;
    const Vec3& o = axis->o;
    const Vec3& n = axis->n;
    const auto pa = meridian_profile(a, o, n);
    const auto pb = meridian_profile(b, o, n);
    if (!pa || !pb || pa->index() == pb->index()) return std::nullopt;
    const bool a_is_line = std::holds_alternative<MeridianLine>(*pa);
    const MeridianLine line = std::get<MeridianLine>(a_is_line ? *pa : *pb);
    MeridianCircle circle = std::get<MeridianCircle>(a_is_line ? *pb : *pa);

    const double d = (circle.rho_c - line.rho0) * line.n_rho + (circle.z_c - line.z0) * line.n_z;
    if (!(std::abs(std::abs(d) - circle.r) <= tol)) return std::nullopt;
    const double s = std::copysign(circle.r, d);
    const double e = d - s;  // the gap to close

    step::Surface moved = b;
    if (a_is_line) {
        // B is the torus: it moves towards the line in the meridian plane.
        auto& torus = std::get<step::Torus>(moved);
        circle.rho_c -= e * line.n_rho;
        circle.z_c -= e * line.n_z;
        torus.major = circle.rho_c;
        torus.center = add(o, scale(n, circle.z_c));
    } else if (auto* plane = std::get_if<step::Plane>(&moved)) {
        plane->origin = add(o, scale(n, line.z0 + e * line.n_z));
    } else if (auto* cyl = std::get_if<step::Cylinder>(&moved)) {
        cyl->r += e * line.n_rho;
    } else if (auto* cone = std::get_if<step::Cone>(&moved)) {
        cone->r += e / line.n_rho;
    }
    const double rho_t = circle.rho_c - s * line.n_rho;
    const double z_t = circle.z_c - s * line.n_z;
    if (rho_t <= tol) return std::nullopt;
    return TangentCircle{std::move(moved), step::Circle{add(o, scale(n, z_t)), n, rho_t}};
}

}  // namespace qel::facet
