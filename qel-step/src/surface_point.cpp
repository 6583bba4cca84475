/*
 * Evaluates points, radii and heights of parametric surfaces, and the frames that place them.
 * Functions returning an optional first test which kind the Surface holds and give nullopt for
 * another kind. The tube field and the pipe read a grid that wraps in u and is clamped across it,
 * then swing the resulting radius round a circle or spine. Angles are radians, and grids are
 * row-major with nv values per row.
 */
#include <algorithm>
#include <cmath>
#include <numbers>

#include "qel/core/angles.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/numerics.hpp"
#include "qel/step/surface_eval.hpp"
#include "surface_axes.hpp"

namespace qel::step {

namespace {

// Frame of the kinds placed by a single direction Z: X from a helper axis.
Frame frame_from_z(const Vec3& z) {
    // Crossing z with a helper close to it would give a near-zero vector, so Y replaces X once
    // |z[0]| reaches 0.9. For z = (0,0,1) the result is x = (0,1,0), y = (-1,0,0), not the world
    // axes.
    const Vec3 h = std::fabs(z[0]) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    const Vec3 x = normalized(cross(z, h));
    return {x, cross(z, x), z};
}

// Weighted sum of a grid periodic in its rows (nu rows over a full turn of u)
// and clamped in its columns (the clamped basis over c).
double periodic_clamped_grid(const std::vector<double>& grid, std::uint32_t nu, std::uint32_t nv, double u,
                             double c) {
    // nu = 0 faults in the periodic basis (a remainder by zero).
    const PeriodicBasis rows = periodic_bspline_basis(rem_euclid(u / kTwoPi, 1.0), nu);
    const BsplineBasis cols = bspline_basis(c, nv);
    double sum = 0;
    // Rows carry one index each because the four can wrap past the last row; columns are
    // consecutive from cols.first.
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
            sum += rows.w[a] * cols.w[b] * at(grid, rows.index[a] * nv + cols.first + b);
    return sum;
}

}  // namespace

// Drops the part of ref_dir along the axis, so the two need not be perpendicular: axis (0,0,1)
// with ref_dir (3,0,4) gives x = (1,0,0), y = (0,1,0). They must not be parallel, or nothing is
// left for x.
AxisFrame axis_frame(const Vec3& axis, const Vec3& ref_dir) {
    const Vec3 a = unit_or_same(axis);
    const Vec3 x = unit_or_same(sub(ref_dir, scale(a, dot(ref_dir, a))));
    return {x, cross(a, x), a};
}

Frame surface_frame(const Surface& surface) {
    struct Visitor {
        Frame operator()(const Plane& p) const { return frame_from_z(unit_or_same(p.normal)); }
        Frame operator()(const Cylinder& c) const { return frame_from_z(unit_or_same(c.axis)); }
        Frame operator()(const Cone& c) const {
            Vec3 z = unit_or_same(c.axis);
            // Flipped before the frame is built, so x and y follow the new z and the frame stays
            // right-handed.
            if (c.taper < 0)
                z = scale(z, -1);
            return frame_from_z(z);
        }
        Frame operator()(const Torus& t) const { return frame_from_z(unit_or_same(t.axis)); }
        Frame operator()(const Sphere&) const { return frame_from_z({0, 0, 1}); }
        Frame operator()(const Helicoid& h) const {
            const AxisFrame f = axis_frame(h.axis, h.ref_dir);
            return {f.x, f.y, f.a};
        }
        Frame operator()(const HeightField& h) const { return {h.x, h.y, cross(h.x, h.y)}; }
        Frame operator()(const TubeField& t) const {
            const AxisFrame f = axis_frame(t.axis, t.ref_dir);
            return {f.x, f.y, f.a};
        }
        Frame operator()(const Pipe&) const { return identity(); }
        Frame operator()(const Extrusion&) const { return identity(); }
        static Frame identity() { return {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}; }
    };
    return std::visit(Visitor{}, surface);
}

std::optional<HelicoidPoint> helicoid_point(const Surface& surface, double u, double v) {
    const auto* h = std::get_if<Helicoid>(&surface);
    if (!h)
        return std::nullopt;
    const auto& prof = h->profile;
    if (prof.size() < 2)
        fault("helicoid profile with fewer than 2 points");
    // floor(v) limited to the segments; a NaN v takes the first (its point is NaN anyway).
    const std::size_t seg = std::min(saturating_cast<std::size_t>(std::floor(v)), prof.size() - 2);
    // With 4 points, v = 2.25 gives segment 2 and f = 0.25; v = 5 stays on segment 2 with f = 3,
    // extending it beyond its end.
    const double f = v - static_cast<double>(seg);
    const Vec2 p0 = prof[seg], p1 = prof[seg + 1];
    const double ds = p1[0] - p0[0], dw = p1[1] - p0[1];
    const double sp = p0[0] + f * ds, wp = p0[1] + f * dw;
    const double lead = h->pitch / kTwoPi;
    const double s = sp + h->pitch * u / kTwoPi;
    const double z0 = h->taper[0], k = h->taper[1];
    // The taper is measured at s, after the pitch has moved the point, so rho changes with u too;
    // hence the k * lead term in du.
    const double rho = wp + k * (s - z0);
    const AxisFrame fr = axis_frame(h->axis, h->ref_dir);
    const double cu = std::cos(u), su = std::sin(u);
    const Vec3 er = add(scale(fr.x, cu), scale(fr.y, su));
    const Vec3 et = add(scale(fr.x, -su), scale(fr.y, cu));
    HelicoidPoint out;
    out.point = add(h->origin, add(scale(fr.a, s), scale(er, rho)));
    out.du = add(scale(fr.a, lead), add(scale(er, k * lead), scale(et, rho)));
    // At an inner profile point this is the slope of the segment that starts there.
    out.dv = add(scale(fr.a, ds), scale(er, dw + k * ds));
    return out;
}

double heightfield_height(const HeightField& hf, double s, double t) {
    const BsplineBasis bu = bspline_basis(s, hf.nu);
    const BsplineBasis bv = bspline_basis(t, hf.nv);
    double sum = 0;
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
            sum += bu.w[a] * bv.w[b] * at(hf.h, (bu.first + a) * hf.nv + (bv.first + b));
    return sum;
}

std::optional<double> heightfield_height(const Surface& surface, double s, double t) {
    const auto* h = std::get_if<HeightField>(&surface);
    if (!h)
        return std::nullopt;
    return heightfield_height(*h, s, t);
}

// The part of d normal to x and y is dropped, and nothing is clamped. With hf.u = {2, 10}, a
// distance of 7 along x gives 0.5.
Vec2 heightfield_st(const HeightField& hf, const Vec3& q) {
    const Vec3 d = sub(q, hf.origin);
    return {(dot(d, hf.x) - hf.u[0]) / hf.u[1], (dot(d, hf.y) - hf.v[0]) / hf.v[1]};
}

std::optional<double> tubefield_rho(const Surface& surface, double u, double v) {
    const auto* tf = std::get_if<TubeField>(&surface);
    if (!tf)
        return std::nullopt;
    const double phi0 = tf->phi[0], span = tf->phi[1] - tf->phi[0];
    auto inside = [](double c) { return c >= 0 && c <= 1; };
    // v may be a turn off the phi range, so one turn either way is tried. For phi = {3, 4}, v = -3
    // gives c = -6, then about 0.28 after adding a turn. A falling range works too, as span is
    // then negative.
    double c = (v - phi0) / span;
    if (!inside(c))
        c = (v + kTwoPi - phi0) / span;
    if (!inside(c))
        c = (v - kTwoPi - phi0) / span;
    if (!inside(c))
        return std::nullopt;
    return periodic_clamped_grid(tf->rho, tf->nu, tf->nv, u, c);
}

std::optional<Vec3> tubefield_point(const Surface& surface, double u, double v) {
    const auto* tf = std::get_if<TubeField>(&surface);
    if (!tf)
        return std::nullopt;
    // phi may run downwards, but std::clamp needs lo <= hi.
    const double lo = std::min(tf->phi[0], tf->phi[1]), hi = std::max(tf->phi[0], tf->phi[1]);
    if (std::isnan(tf->phi[0]) || std::isnan(tf->phi[1]))
        fault("min > max, or either was NaN. min = " + qel::real_text(lo) + ", max = " + qel::real_text(hi));
    const double vc = std::clamp(v, lo, hi);
    const auto rho = tubefield_rho(surface, u, vc);
    if (!rho)
        return std::nullopt;
    const AxisFrame fr = axis_frame(tf->axis, tf->ref_dir);
    const Vec3 er = add(scale(fr.x, std::cos(u)), scale(fr.y, std::sin(u)));
    // rho turns about a circle of radius major: with major = 10, rho = 2 and vc = 0 the point lies
    // 12 from the axis.
    return add(tf->center, add(scale(er, tf->major + *rho * std::cos(vc)), scale(fr.a, *rho * std::sin(vc))));
}

double pipe_radius(const Pipe& pipe, double u, double v) {
    if (pipe.rho.empty())
        return pipe.r;
    // The grid holds offsets from r, not radii.
    return pipe.r + periodic_clamped_grid(pipe.rho, pipe.nu, pipe.nv, u, std::clamp(v, 0.0, 1.0));
}

std::optional<double> pipe_radius(const Surface& surface, double u, double v) {
    const auto* p = std::get_if<Pipe>(&surface);
    if (!p)
        return std::nullopt;
    return pipe_radius(*p, u, v);
}

std::optional<Vec3> pipe_point(const Surface& surface, double u, double v) {
    const auto* p = std::get_if<Pipe>(&surface);
    if (!p)
        return std::nullopt;
    const double rho = pipe_radius(*p, u, v);
    const Vec3 s = bspline_point(p->spine, v);
    const Frame f = pipe_frame(*p, v);
    return add(s, scale(add(scale(f.x, std::cos(u)), scale(f.y, std::sin(u))), rho));
}

std::optional<Vec3> extrusion_point(const Surface& surface, double u, double v) {
    const auto* e = std::get_if<Extrusion>(&surface);
    if (!e)
        return std::nullopt;
    // A closed curve takes u as an angle, so u = pi becomes t = 0.5; an open one takes it as the
    // parameter itself.
    const double t = e->closed ? u / kTwoPi : u;
    return add(extrusion_curve_point(*e, t), scale(e->dir, v));
}

}  // namespace qel::step
