/*
 * Measures a point against any kind of Surface: unsigned distance, signed distance with a normal,
 * the normal alone, or the nearest surface point. Planes, cylinders, cones, tori and spheres use
 * closed formulas, most of them built on one axial and radial split of the point; the freeform
 * kinds first find the point's surface parameters and evaluate the surface there. surface_distance
 * answers for planes, cylinders and cones itself and passes the rest to surface_distance_uv, while
 * signed_distance on a height field calls surface_distance for its magnitude. An empty result
 * means that the kind is not supported or that the point has no usable parameters or direction. No
 * state is kept between calls.
 */
#include "qel/facet/geometry/distance.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "qel/core/angles.hpp"
#include "qel/core/fault.hpp"
#include "qel/step/bspline.hpp"
#include "qel/step/surface_eval.hpp"

namespace qel::facet {

using namespace qel::step;

namespace {

// A point against an axis through `base`: d = q - base, h its axial coordinate,
// w its radial part (the axis used as stored).
struct AxisPoint {
    Vec3 d{};
    double h = 0;
    Vec3 w{};
    double w_len = 0;
    // sqrt(max(|d|^2 - h^2, 0)): the radial distance as the closed forms take it.
    double rho = 0;
    // Unit radial direction, or the zero vector for a point on the axis. The test squares the
    // length, so a length whose square underflows to 0, such as 1e-170, also counts as on the
    // axis.
    Vec3 e_r() const { return w_len * w_len == 0 ? Vec3{0, 0, 0} : divide(w, w_len); }
};

// The axis must have unit length, otherwise h and w are not the axial coordinate and the
// perpendicular part. With d = (3, 4, 5) and the z axis, h = 5, w = (3, 4, 0) and both w_len and
// rho are 5. The two radii are computed differently and may differ in the last bits. The clamp in
// rho stops rounding near the axis from putting a negative number under the root.
AxisPoint axis_point(const Vec3& q, const Vec3& base, const Vec3& axis) {
    AxisPoint p;
    p.d = sub(q, base);
    p.h = dot(p.d, axis);
    p.w = sub(p.d, scale(axis, p.h));
    p.w_len = norm(p.w);
    p.rho = std::sqrt(std::max(dot(p.d, p.d) - p.h * p.h, 0.0));
    return p;
}

}  // namespace

// Distance to the circle as a curve, not to its disc. In the half-plane through the axis and q the
// gap has legs rho - r and h: with r = 5, rho = 8 and h = 4 the result is 5.
double circle_distance(const Vec3& q, const Vec3& center, const Vec3& axis, double r) {
    const AxisPoint p = axis_point(q, center, axis);
    return std::hypot(p.rho - r, p.h);
}

namespace {

// Both ends count as inside; NaN fails the comparisons and counts as outside.
bool in_unit(double x) { return x >= 0 && x <= 1; }

// Height and slopes per unit length of a HeightField at a point over its patch;
// nothing when the point's (s, t) lie outside [0, 1].
struct HeightSample {
    double height = 0;  // H(s, t)
    double above = 0;   // (q - origin) . (x x y)
    double hs = 0;
    double ht = 0;
};

std::optional<HeightSample> height_sample(const HeightField& hf, const Vec3& q) {
    const Vec2 st = heightfield_st(hf, q);
    if (!in_unit(st[0]) || !in_unit(st[1]))
        return std::nullopt;
    const double s = st[0], t = st[1];
    HeightSample out;
    out.height = heightfield_height(hf, s, t);
    out.above = dot(sub(q, hf.origin), cross(hf.x, hf.y));
    // Central difference over 1e-4 on each side of s; the factor u[1] turns the parameter step
    // into a length. With u[1] = 50 the divisor is 0.01, so a height change of 0.001 gives slope
    // 0.1. At s = 0 or s = 1 one of the two samples lies just outside the patch.
    out.hs = (heightfield_height(hf, s + 1e-4, t) - heightfield_height(hf, s - 1e-4, t)) / (2e-4 * hf.u[1]);
    out.ht = (heightfield_height(hf, s, t + 1e-4) - heightfield_height(hf, s, t - 1e-4)) / (2e-4 * hf.v[1]);
    return out;
}

// Normal of the graph of H: x cross y tilted against the two slopes. It stays on the side of x
// cross y, which is the side where signed_distance is positive.
Vec3 height_normal(const HeightField& hf, const HeightSample& hs) {
    return step::unit_or_zero(sub(sub(cross(hf.x, hf.y), scale(hf.x, hs.hs)), scale(hf.y, hs.ht)));
}

// Unit normal of an Extrusion from the profile's tangent over [u - delta, u + delta].
Vec3 extrusion_normal(const Extrusion& e, double u, double delta) {
    // For a closed profile u is an angle and the curve takes u / 2 pi; for an open one u is
    // already the fraction. delta is in the same unit as u, so it is divided as well. A tangent of
    // no length gives the zero vector.
    const double k = e.closed ? kTwoPi : 1.0;
    const Vec3 tangent = sub(extrusion_curve_point(e, (u + delta) / k), extrusion_curve_point(e, (u - delta) / k));
    return step::unit_or_zero(cross(tangent, e.dir));
}

// The ends themselves do not count as inside, so a point whose parameter is exactly 0 or 1 gets no
// distance from an open profile.
bool open_profile_inside(double u) { return u >= 1e-9 && u <= 0.999999999; }

// Distances for the kinds not handled directly in surface_distance. Plane, Cylinder and Cone
// return nothing here, so a caller that may hold one of them must go through surface_distance.
struct DistanceUv {
    const Vec3& q;

    std::optional<double> operator()(const Plane&) const { return std::nullopt; }
    std::optional<double> operator()(const Cylinder&) const { return std::nullopt; }
    std::optional<double> operator()(const Cone&) const { return std::nullopt; }
    std::optional<double> operator()(const Torus& t) const {
        const AxisPoint p = axis_point(q, t.center, t.axis);
        // Distance to the centre circle of the tube, less the tube radius. With major 10, minor 2,
        // rho 13 and h 4 the root is 5 and the result 3.
        return std::fabs(std::sqrt((p.rho - t.major) * (p.rho - t.major) + p.h * p.h) - t.minor);
    }
    std::optional<double> operator()(const Sphere& s) const { return std::fabs(norm(sub(q, s.center)) - s.r); }
    std::optional<double> operator()(const Helicoid& h) const {
        // A one-point profile sweeps a helix; it is measured as the profile of
        // that point taken twice, a segment of no length.
        Surface s{h};
        if (h.profile.size() == 1)
            std::get<Helicoid>(s).profile.push_back(h.profile.front());
        const auto uv = helicoid_uv(s, q);
        if (!uv)
            return std::nullopt;
        const auto p = helicoid_point(s, (*uv)[0], (*uv)[1]);
        if (!p)
            return std::nullopt;
        return norm(sub(q, p->point));
    }
    std::optional<double> operator()(const HeightField& hf) const {
        const auto hs = height_sample(hf, q);
        if (!hs)
            return std::nullopt;
        // The gap along x cross y is shortened by the slope, which is exact where the field is
        // flat or evenly tilted and an estimate where it curves. A gap of 1 over slopes 1 and 0
        // gives about 0.707.
        return std::fabs(hs->above - hs->height) / std::sqrt(1 + hs->hs * hs->hs + hs->ht * hs->ht);
    }
    std::optional<double> operator()(const TubeField& tf) const {
        const Surface s{tf};
        const auto uv = tubefield_uv(s, q);
        if (!uv)
            return std::nullopt;
        const auto rho_t = tubefield_rho(s, (*uv)[0], (*uv)[1]);
        if (!rho_t)
            return std::nullopt;
        // From here on it is the torus formula, with the tube radius looked up at the point's own
        // parameters instead of a constant minor radius.
        const AxisPoint p = axis_point(q, tf.center, tf.axis);
        return std::fabs(std::sqrt((p.rho - tf.major) * (p.rho - tf.major) + p.h * p.h) - *rho_t);
    }
    std::optional<double> operator()(const Pipe& pipe) const {
        const Vec2 uv = pipe_uv(pipe, q);
        const Vec3 spine = bspline_point(pipe.spine, uv[1]);
        // uv[1] picks the spine point that q is measured from, and the pipe radius is taken at
        // both parameters, so it may vary around and along the pipe.
        return std::fabs(norm(sub(q, spine)) - pipe_radius(pipe, uv[0], uv[1]));
    }
    std::optional<double> operator()(const Extrusion& e) const {
        const Vec2 uv = extrusion_uv(e, q);
        if (!e.closed && !open_profile_inside(uv[0]))
            return std::nullopt;
        const double t = e.closed ? uv[0] / kTwoPi : uv[0];
        // The full distance to the point at (t, uv[1]), so any remaining offset along dir counts
        // too.
        return norm(sub(q, add(extrusion_curve_point(e, t), scale(e.dir, uv[1]))));
    }
};

}  // namespace

std::optional<double> surface_distance_uv(const Surface& s, const Vec3& q) { return std::visit(DistanceUv{q}, s); }

std::optional<double> surface_distance(const Surface& s, const Vec3& q) {
    if (const auto* p = std::get_if<Plane>(&s))
        return std::fabs(dot(sub(q, p->origin), p->normal));
    if (const auto* c = std::get_if<Cylinder>(&s))
        return std::fabs(axis_point(q, c->origin, c->axis).rho - c->r);
    if (const auto* c = std::get_if<Cone>(&s)) {
        const AxisPoint p = axis_point(q, c->origin, c->axis);
        // The radial gap is divided by the slant factor to make it perpendicular to the generating
        // line. With r = 5, taper = 0.75, h = 4 and rho = 10.5 the cone's radius is 8, the gap 2.5
        // and the distance 2.5 / 1.25 = 2.
        return std::fabs(p.rho - (c->r + c->taper * p.h)) / std::sqrt(c->taper * c->taper + 1);
    }
    return surface_distance_uv(s, q);
}

// The distance is positive on the side the returned normal points to, which for round surfaces is
// away from the axis or centre. A cylinder still answers for a point on its axis, with distance -r
// and a zero normal, so callers must not assume a unit normal.
std::optional<SignedDistance> signed_distance(const Surface& s, const Vec3& q) {
    struct Visitor {
        const Surface& s;
        const Vec3& q;
        std::optional<SignedDistance> operator()(const Plane& p) const {
            return SignedDistance{dot(sub(q, p.origin), p.normal), p.normal};
        }
        std::optional<SignedDistance> operator()(const Cylinder& c) const {
            const AxisPoint p = axis_point(q, c.origin, c.axis);
            return SignedDistance{p.w_len - c.r, p.e_r()};
        }
        std::optional<SignedDistance> operator()(const Cone& c) const {
            const AxisPoint p = axis_point(q, c.origin, c.axis);
            return SignedDistance{(p.w_len - (c.r + c.taper * p.h)) / std::sqrt(c.taper * c.taper + 1),
                                  step::unit_or_zero(sub(p.e_r(), scale(c.axis, c.taper)))};
        }
        std::optional<SignedDistance> operator()(const Torus& t) const {
            const AxisPoint p = axis_point(q, t.center, t.axis);
            // v runs from the nearest point of the tube's centre circle to q, so its length less
            // minor is the distance and its direction the normal.
            const Vec3 v = add(scale(t.axis, p.h), scale(p.e_r(), p.w_len - t.major));
            return SignedDistance{norm(v) - t.minor, step::unit_or_zero(v)};
        }
        std::optional<SignedDistance> operator()(const Sphere& sp) const {
            const Vec3 d = sub(q, sp.center);
            return SignedDistance{norm(d) - sp.r, step::unit_or_zero(d)};
        }
        // Helicoids and tube fields have no signed form, although surface_distance can measure
        // them.
        std::optional<SignedDistance> operator()(const Helicoid&) const { return std::nullopt; }
        std::optional<SignedDistance> operator()(const TubeField&) const { return std::nullopt; }
        std::optional<SignedDistance> operator()(const HeightField& hf) const {
            const auto hs = height_sample(hf, q);
            const auto dist = surface_distance(s, q);
            if (!hs || !dist)
                return std::nullopt;
            // A point exactly on the surface takes the positive sign.
            const double sign = hs->height <= hs->above ? 1.0 : -1.0;
            return SignedDistance{sign * *dist, height_normal(hf, *hs)};
        }
        std::optional<SignedDistance> operator()(const Pipe& pipe) const {
            const Vec2 uv = pipe_uv(pipe, q);
            const Vec3 r = sub(q, bspline_point(pipe.spine, uv[1]));
            const double len = norm(r);
            if (!(len > 1e-12))
                return std::nullopt;
            return SignedDistance{len - pipe_radius(pipe, uv[0], uv[1]), divide(r, len)};
        }
        std::optional<SignedDistance> operator()(const Extrusion& e) const {
            const Vec2 uv = extrusion_uv(e, q);
            double delta = 1e-6;
            if (!e.closed) {
                if (!open_profile_inside(uv[0]))
                    return std::nullopt;
                // Shrinks the step near an end so that both tangent samples stay on the profile: u
                // = 4e-7 samples from 0 to 8e-7. The check above keeps the step from reaching
                // zero.
                delta = std::min({uv[0], 1e-6, 1 - uv[0]});
            }
            const Vec3 n = extrusion_normal(e, uv[0], delta);
            const double t = e.closed ? uv[0] / kTwoPi : uv[0];
            const Vec3 p = add(extrusion_curve_point(e, t), scale(e.dir, uv[1]));
            // The offset is measured along the normal, so its size can be less than
            // surface_distance when q - p is not parallel to n.
            return SignedDistance{dot(n, sub(q, p)), n};
        }
    };
    return std::visit(Visitor{s, q}, s);
}

// q need not lie on the surface; the normal is taken for the place q's coordinates or parameters
// lead to. Within 1e-9 of an axis, centre, tube centre circle or spine the direction is undefined
// and the result is empty.
std::optional<Vec3> surface_normal(const Surface& s, const Vec3& q) {
    struct Visitor {
        const Surface& s;
        const Vec3& q;
        std::optional<Vec3> operator()(const Plane& p) const { return p.normal; }
        std::optional<Vec3> operator()(const Cylinder& c) const {
            const AxisPoint p = axis_point(q, c.origin, c.axis);
            if (!(p.w_len > 1e-9))
                return std::nullopt;
            return p.e_r();
        }
        std::optional<Vec3> operator()(const Cone& c) const {
            const AxisPoint p = axis_point(q, c.origin, c.axis);
            if (!(p.w_len > 1e-9))
                return std::nullopt;
            return step::unit_or_zero(sub(p.e_r(), scale(c.axis, c.taper)));
        }
        std::optional<Vec3> operator()(const Torus& t) const {
            const AxisPoint p = axis_point(q, t.center, t.axis);
            if (!(p.w_len > 1e-9))
                return std::nullopt;
            const Vec3 f = sub(q, add(t.center, scale(p.e_r(), t.major)));
            const double len = norm(f);
            if (!(len > 1e-9))
                return std::nullopt;
            return divide(f, len);
        }
        std::optional<Vec3> operator()(const Sphere& sp) const {
            const Vec3 d = sub(q, sp.center);
            const double len = norm(d);
            if (!(len > 1e-9))
                return std::nullopt;
            return divide(d, len);
        }
        std::optional<Vec3> operator()(const Helicoid&) const { return std::nullopt; }
        std::optional<Vec3> operator()(const HeightField& hf) const {
            const auto hs = height_sample(hf, q);
            if (!hs)
                return std::nullopt;
            return height_normal(hf, *hs);
        }
        std::optional<Vec3> operator()(const TubeField& tf) const {
            const auto uv = tubefield_uv(s, q);
            if (!uv)
                return std::nullopt;
            const double u = (*uv)[0], v = (*uv)[1];
            // phi may be stored in either order, hence the min and max.
            if (!(v >= std::min(tf.phi[0], tf.phi[1]) && v <= std::max(tf.phi[0], tf.phi[1])))
                return std::nullopt;
            const auto pu1 = tubefield_point(s, u + 1e-5, v), pu0 = tubefield_point(s, u - 1e-5, v);
            const auto pv1 = tubefield_point(s, u, v + 1e-5), pv0 = tubefield_point(s, u, v - 1e-5);
            if (!pu1 || !pu0 || !pv1 || !pv0)
                return std::nullopt;
            // The sense follows the directions of growing u and v and is not turned towards q.
            return step::unit_or_zero(cross(sub(*pu1, *pu0), sub(*pv1, *pv0)));
        }
        std::optional<Vec3> operator()(const Pipe& pipe) const {
            const Vec2 uv = pipe_uv(pipe, q);
            const Vec3 r = sub(q, bspline_point(pipe.spine, uv[1]));
            if (!(norm(r) > 1e-9))
                return std::nullopt;
            return step::unit_or_zero(r);
        }
        std::optional<Vec3> operator()(const Extrusion& e) const {
            const Vec2 uv = extrusion_uv(e, q);
            // Unlike signed_distance, this accepts the ends of an open profile. At u = 0 the inner
            // minimum is 0, and the floor of 1e-9 keeps the two samples apart so that a tangent
            // exists.
            const double delta = e.closed ? 1e-6 : std::max(std::min({uv[0], 1e-6, 1 - uv[0]}), 1e-9);
            return extrusion_normal(e, uv[0], delta);
        }
    };
    return std::visit(Visitor{s, q}, s);
}

// Nearest point for the five closed-form kinds; the others return nothing. Points on an axis, at a
// sphere's centre or on a torus's centre circle are refused, since no single nearest point exists
// there or the direction to it is lost.
std::optional<Vec3> project_to_surface(const Surface& s, const Vec3& q) {
    if (const auto* p = std::get_if<Plane>(&s))
        return sub(q, scale(p->normal, dot(sub(q, p->origin), p->normal)));
    if (const auto* c = std::get_if<Cylinder>(&s)) {
        const AxisPoint p = axis_point(q, c->origin, c->axis);
        if (!(p.w_len > 1e-12))
            return std::nullopt;
        return add(c->origin, add(scale(c->axis, p.h), scale(p.e_r(), c->r)));
    }
    if (const auto* c = std::get_if<Cone>(&s)) {
        const AxisPoint p = axis_point(q, c->origin, c->axis);
        if (!(p.w_len > 1e-12))
            return std::nullopt;
        // Foot of the perpendicular on the generating line in the plane of the axis and q.
        const double z = (p.h + (p.w_len - c->r) * c->taper) / (c->taper * c->taper + 1);
        // With r = 1, taper = 1, h = 0 and w_len = 3, z is (0 + 2) / 2 = 1 and the radius there 2:
        // the foot lies higher than q because the line leans outwards.
        return add(c->origin, add(scale(c->axis, z), scale(p.e_r(), c->r + c->taper * z)));
    }
    if (const auto* t = std::get_if<Torus>(&s)) {
        const AxisPoint p = axis_point(q, t->center, t->axis);
        if (!(p.w_len > 1e-12))
            return std::nullopt;
        const Vec3 c = add(t->center, scale(p.e_r(), t->major));
        const Vec3 f = sub(q, c);
        const double len = norm(f);
        if (!(len > 1e-12))
            return std::nullopt;
        return add(c, scale(f, t->minor / len));
    }
    if (const auto* sp = std::get_if<Sphere>(&s)) {
        const Vec3 d = sub(q, sp->center);
        const double len = norm(d);
        if (!(len > 1e-12))
            return std::nullopt;
        return add(sp->center, scale(d, sp->r / len));
    }
    return std::nullopt;
}

// Exact comparison with no tolerance; surfaces of different kinds are unequal even if they
// describe the same shape.
bool surface_eq(const Surface& a, const Surface& b) {
    // The members compare with ==: NaN equals nothing and 0.0 equals -0.0.
    return a == b;
}

TriangleNormal triangle_normal(std::span<const Vec3> vertices, const std::array<std::uint32_t, 3>& tri) {
    const Vec3& a = at(vertices, tri[0]);
    const Vec3 c = step::area_vector(a, at(vertices, tri[1]), at(vertices, tri[2]));
    const double len2 = dot(c, c);
    // The area vector is twice the area long, so this refuses areas below 5e-16 as well as NaN,
    // and reports area 0 with no normal. Legs of 3 and 4 at a right angle give len2 = 144, len =
    // 12 and area 6.
    if (!(len2 >= 1e-30))
        return {std::nullopt, 0.0};
    const double len = std::sqrt(len2);
    return {divide(c, len), len / 2};
}

// Signed solid angle of the triangle seen from q; swapping two corners flips the sign. With q at
// the origin and the corners at 1 on the three axes, both atan2 arguments are 1 and the result is
// pi / 2, an eighth of the full 4 pi.
double solid_angle(const step::Vec3& pa, const step::Vec3& pb, const step::Vec3& pc, const step::Vec3& q) {
    const step::Vec3 a = step::sub(pa, q), b = step::sub(pb, q), c = step::sub(pc, q);
    const double la = step::norm(a), lb = step::norm(b), lc = step::norm(c);
    const double below = la * lb * lc + step::dot(a, b) * lc + step::dot(a, c) * lb + step::dot(b, c) * la;
    // atan2 rather than a plain quotient, because below turns negative once the angle exceeds 2 pi
    // in size is halved past pi / 2, and the quadrant must be kept.
    return 2 * std::atan2(step::dot(a, step::cross(b, c)), below);
}

}  // namespace qel::facet
