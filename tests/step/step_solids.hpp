// Hand-built solids for the STEP writer tests: a small builder that shares
// straight edges between faces, and closed solids on every analytic kind.
#pragma once

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <utility>
#include <vector>

#include "qel/step/geometry.hpp"

namespace qel::step::test {

class BrepBuilder {
public:
    std::uint32_t vertex(const Vec3& p) {
        brep.vertices.push_back(p);
        return static_cast<std::uint32_t>(brep.vertices.size() - 1);
    }
    // The straight edge between two vertices, shared by every face that uses it.
    EdgeUse line(std::uint32_t a, std::uint32_t b) {
        const auto key = std::minmax(a, b);
        auto it = lines_.find(key);
        if (it == lines_.end()) {
            brep.edges.push_back({key.first, key.second, Line{}});
            it = lines_.emplace(key, static_cast<std::uint32_t>(brep.edges.size() - 1)).first;
        }
        return {it->second, a == key.first};
    }
    std::uint32_t edge(std::uint32_t a, std::uint32_t b, Curve c) {
        brep.edges.push_back({a, b, std::move(c)});
        return static_cast<std::uint32_t>(brep.edges.size() - 1);
    }
    // A loop of straight edges through the vertices, closed back to the first.
    Loop polygon(const std::vector<std::uint32_t>& vs) {
        Loop loop;
        for (std::size_t i = 0; i < vs.size(); ++i) loop.push_back(line(vs[i], vs[(i + 1) % vs.size()]));
        return loop;
    }
    void face(Surface s, std::vector<Loop> loops, std::optional<bool> sense = std::nullopt) {
        brep.faces.push_back({std::move(s), std::move(loops), sense});
    }

    Brep brep;

private:
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> lines_;
};

// An axis-parallel box; every loop runs counter-clockwise about its outward normal.
inline void add_box(BrepBuilder& b, const Vec3& lo, const Vec3& hi) {
    std::uint32_t v[8];
    for (int i = 0; i < 8; ++i)
        v[i] = b.vertex({i & 1 ? hi[0] : lo[0], i & 2 ? hi[1] : lo[1], i & 4 ? hi[2] : lo[2]});
    b.face(Plane{lo, {0, 0, -1}}, {b.polygon({v[0], v[2], v[3], v[1]})});
    b.face(Plane{hi, {0, 0, 1}}, {b.polygon({v[4], v[5], v[7], v[6]})});
    b.face(Plane{lo, {0, -1, 0}}, {b.polygon({v[0], v[1], v[5], v[4]})});
    b.face(Plane{hi, {0, 1, 0}}, {b.polygon({v[2], v[6], v[7], v[3]})});
    b.face(Plane{lo, {-1, 0, 0}}, {b.polygon({v[0], v[4], v[6], v[2]})});
    b.face(Plane{hi, {1, 0, 0}}, {b.polygon({v[1], v[3], v[7], v[5]})});
}

inline Brep cube(double size) {
    BrepBuilder b;
    add_box(b, {0, 0, 0}, {size, size, size});
    return b.brep;
}

// A 20 x 20 x 10 block with a vertical through hole of radius 4 about its centre
// line; the hole's rims are Circle edges, its wall a Cylinder face.
inline Brep block_with_hole() {
    BrepBuilder b;
    std::uint32_t v[8];
    for (int i = 0; i < 8; ++i) v[i] = b.vertex({i & 1 ? 10.0 : -10.0, i & 2 ? 10.0 : -10.0, i & 4 ? 10.0 : 0.0});
    const std::uint32_t rim_lo_v = b.vertex({4, 0, 0});
    const std::uint32_t rim_hi_v = b.vertex({4, 0, 10});
    const std::uint32_t rim_lo = b.edge(rim_lo_v, rim_lo_v, Circle{{0, 0, 0}, {0, 0, 1}, 4});
    const std::uint32_t rim_hi = b.edge(rim_hi_v, rim_hi_v, Circle{{0, 0, 10}, {0, 0, 1}, 4});
    b.face(Plane{{0, 0, 0}, {0, 0, -1}}, {b.polygon({v[0], v[2], v[3], v[1]}), {{rim_lo, true}}});
    b.face(Plane{{0, 0, 10}, {0, 0, 1}}, {b.polygon({v[4], v[5], v[7], v[6]}), {{rim_hi, false}}});
    b.face(Plane{{0, -10, 0}, {0, -1, 0}}, {b.polygon({v[0], v[1], v[5], v[4]})});
    b.face(Plane{{0, 10, 0}, {0, 1, 0}}, {b.polygon({v[2], v[6], v[7], v[3]})});
    b.face(Plane{{-10, 0, 0}, {-1, 0, 0}}, {b.polygon({v[0], v[4], v[6], v[2]})});
    b.face(Plane{{10, 0, 0}, {1, 0, 0}}, {b.polygon({v[1], v[3], v[7], v[5]})});
    b.face(Cylinder{{0, 0, 0}, {0, 0, 1}, 4}, {{{rim_hi, true}}, {{rim_lo, false}}});
    return b.brep;
}

// A sphere of radius r split at its equator into two hemispheres.
inline Brep sphere(double r) {
    BrepBuilder b;
    const std::uint32_t v = b.vertex({r, 0, 0});
    const std::uint32_t eq = b.edge(v, v, Circle{{0, 0, 0}, {0, 0, 1}, r});
    b.face(Sphere{{0, 0, 0}, r}, {{{eq, true}}}, true);
    b.face(Sphere{{0, 0, 0}, r}, {{{eq, false}}}, true);
    return b.brep;
}

// A ring torus about the z axis split along its outer and inner equators.
inline Brep torus(double major, double minor) {
    BrepBuilder b;
    const std::uint32_t vo = b.vertex({major + minor, 0, 0});
    const std::uint32_t vi = b.vertex({major - minor, 0, 0});
    const std::uint32_t outer = b.edge(vo, vo, Circle{{0, 0, 0}, {0, 0, 1}, major + minor});
    const std::uint32_t inner = b.edge(vi, vi, Circle{{0, 0, 0}, {0, 0, 1}, major - minor});
    const Torus t{{0, 0, 0}, {0, 0, 1}, major, minor};
    b.face(t, {{{outer, true}}, {{inner, false}}}, true);
    b.face(t, {{{outer, false}}, {{inner, true}}}, true);
    return b.brep;
}

// A solid of revolution about the z axis between z = 0 and z = h: a bottom
// circle of radius r0 and a top one of radius r1, two planes and the wall.
inline Brep capped_wall(double r0, double r1, double h, Surface wall) {
    BrepBuilder b;
    const std::uint32_t v0 = b.vertex({r0, 0, 0});
    const std::uint32_t v1 = b.vertex({r1, 0, h});
    const std::uint32_t bottom = b.edge(v0, v0, Circle{{0, 0, 0}, {0, 0, 1}, r0});
    const std::uint32_t top = b.edge(v1, v1, Circle{{0, 0, h}, {0, 0, 1}, r1});
    b.face(Plane{{0, 0, 0}, {0, 0, -1}}, {{{bottom, false}}});
    b.face(Plane{{0, 0, h}, {0, 0, 1}}, {{{top, true}}});
    b.face(std::move(wall), {{{bottom, true}}, {{top, false}}});
    return b.brep;
}

// A cone frustum on the z axis: radius r0 at z = 0 narrowing to r1 at z = h.
inline Brep frustum(double r0, double r1, double h) {
    return capped_wall(r0, r1, h, Cone{{0, 0, 0}, {0, 0, 1}, r0, (r1 - r0) / h});
}

// A cone of base radius r on the z axis up to its apex at height h: its
// wall has one loop, the base circle.
inline Brep pointed_cone(double r, double h) {
    BrepBuilder b;
    const std::uint32_t v = b.vertex({r, 0, 0});
    const std::uint32_t rim = b.edge(v, v, Circle{{0, 0, 0}, {0, 0, 1}, r});
    b.face(Plane{{0, 0, 0}, {0, 0, -1}}, {{{rim, false}}});
    b.face(Cone{{0, 0, 0}, {0, 0, 1}, r, -r / h}, {{{rim, true}}});
    return b.brep;
}

// A pin of radius r along the z axis (s = 1) or against it (s = -1), from a
// flat base at 0 up to height h, where its tip starts:
//   Hemisphere  a half sphere of radius r;
//   Fillet      a ring torus of tube radius f down to an end disc of radius r - f;
//   Spindle     a torus of tube radius f > r / 2, whose tube meets the axis:
//               the tip closes there and has one loop, the circle at h;
//   Ball        a ball of radius f > r through the circle at h: the sphere
//               face lies on the far side of its one loop, over the pole.
// The whole pin is then turned by `tilt` radians about the y axis.
enum class PinTip { Hemisphere, Fillet, Spindle, Ball };
inline Brep rounded_pin(double r, double h, PinTip tip, double f, double s, double tilt = 0) {
    const double c = std::cos(tilt), n = std::sin(tilt);
    const auto turn = [&](double x, double y, double z) { return Vec3{x * c + z * n, y, z * c - x * n}; };
    BrepBuilder b;
    const Vec3 d = turn(0, 0, s);
    const auto ring = [&](double radius, double z) {
        const std::uint32_t v = b.vertex(turn(radius, 0, s * z));
        return b.edge(v, v, Circle{turn(0, 0, s * z), d, radius});
    };
    const std::uint32_t base = ring(r, 0), top = ring(r, h);
    b.face(Plane{{0, 0, 0}, turn(0, 0, -s)}, {{{base, false}}}, true);
    b.face(Cylinder{{0, 0, 0}, d, r}, {{{base, true}}, {{top, false}}}, true);
    switch (tip) {
        case PinTip::Hemisphere:
            b.face(Sphere{turn(0, 0, s * h), r}, {{{top, true}}}, true);
            break;
        case PinTip::Fillet: {
            const std::uint32_t end = ring(r - f, h + f);
            b.face(Torus{turn(0, 0, s * h), d, r - f, f}, {{{top, true}}, {{end, false}}}, true);
            b.face(Plane{turn(0, 0, s * (h + f)), d}, {{{end, true}}}, true);
            break;
        }
        case PinTip::Spindle:
            b.face(Torus{turn(0, 0, s * h), d, r - f, f}, {{{top, true}}}, true);
            break;
        case PinTip::Ball:
            b.face(Sphere{turn(0, 0, s * (h + std::sqrt(f * f - r * r))), f}, {{{top, true}}}, true);
            break;
    }
    return b.brep;
}

// The circle of radius r at height z about the z axis as two half arcs from
// the angle `at` and half a turn on; the uses run counter-clockwise.
inline Loop half_arcs(BrepBuilder& b, double r, double z, double at) {
    const auto p = [&](double a) { return Vec3{r * std::cos(a), r * std::sin(a), z}; };
    const std::uint32_t v0 = b.vertex(p(at)), v1 = b.vertex(p(at + std::numbers::pi));
    const Vec3 c{0, 0, z};
    const std::uint32_t e0 = b.edge(v0, v1, Arc{c, {0, 0, 1}, r, {std::cos(at), std::sin(at), 0}, std::numbers::pi});
    const std::uint32_t e1 = b.edge(v1, v0, Arc{c, {0, 0, 1}, r, {-std::cos(at), -std::sin(at), 0}, std::numbers::pi});
    return {{e0, true}, {e1, true}};
}

inline Loop reversed_loop(Loop l) {
    std::reverse(l.begin(), l.end());
    for (EdgeUse& u : l) u.forward = !u.forward;
    return l;
}

// A shaft of two steps on the z axis, radius r0 up to z = h and r1 above up
// to 2h, each rim two half arcs whose ends lie at angles no other rim shares:
// no vertex of one rim lies across the wall from a vertex of the other.
inline Brep two_step_shaft(double r0, double r1, double h) {
    BrepBuilder b;
    const Loop bottom = half_arcs(b, r0, 0, 0.0), low = half_arcs(b, r0, h, 0.7);
    const Loop high = half_arcs(b, r1, h, 1.9), top = half_arcs(b, r1, 2 * h, 2.6);
    b.face(Plane{{0, 0, 0}, {0, 0, -1}}, {reversed_loop(bottom)});
    b.face(Cylinder{{0, 0, 0}, {0, 0, 1}, r0}, {bottom, reversed_loop(low)});
    b.face(Plane{{0, 0, h}, {0, 0, r1 > r0 ? -1.0 : 1.0}},
           {r1 > r0 ? reversed_loop(high) : low, r1 > r0 ? low : reversed_loop(high)});
    b.face(Cylinder{{0, 0, h}, {0, 0, 1}, r1}, {high, reversed_loop(top)});
    b.face(Plane{{0, 0, 2 * h}, {0, 0, 1}}, {top});
    return b.brep;
}

// A quarter turn of a ring torus (major radius R, tube radius r) about the z
// axis, closed by two tube discs in the planes y = 0 and x = 0; each disc's
// circle has its vertex on the tube's top, away from the torus's outer
// equator where its v starts.
inline Brep torus_elbow(double major, double minor) {
    BrepBuilder b;
    const std::uint32_t v0 = b.vertex({major, 0, minor}), v1 = b.vertex({0, major, minor});
    const std::uint32_t c0 = b.edge(v0, v0, Circle{{major, 0, 0}, {0, -1, 0}, minor});
    const std::uint32_t c1 = b.edge(v1, v1, Circle{{0, major, 0}, {1, 0, 0}, minor});
    b.face(Plane{{major, 0, 0}, {0, -1, 0}}, {{{c0, true}}});
    b.face(Plane{{0, major, 0}, {-1, 0, 0}}, {{{c1, false}}});
    b.face(Torus{{0, 0, 0}, {0, 0, 1}, major, minor}, {{{c0, false}}, {{c1, true}}});
    return b.brep;
}

// A cylinder of radius r and height h on the z axis whose wall is a full-turn
// Pipe about a straight spine (seam at angle phi0).
inline Brep pipe_cylinder(double r, double h, double phi0) {
    return capped_wall(r, r, h,
                       Pipe{{{0, 0, 0}, {0, 0, h / 3}, {0, 0, 2 * h / 3}, {0, 0, h}}, r, {1, 0, 0}, false,
                            {phi0, phi0 + 2 * std::numbers::pi}, 4, 2, {}});
}

// A prism over a cubic arch from (0, 0) to (10, 0) closed by the x axis, from
// z = 0 to z = h: an open Extrusion face, its two Spline rims and three planes.
inline Brep arch_prism(double h) {
    BrepBuilder b;
    const std::vector<Vec3> arch{{0, 0, 0}, {0, 6, 0}, {10, 6, 0}, {10, 0, 0}};
    std::vector<Vec3> top = arch;
    for (auto& p : top) p[2] = h;
    const auto a0 = b.vertex({0, 0, 0}), b0 = b.vertex({10, 0, 0}), a1 = b.vertex({0, 0, h}),
               b1 = b.vertex({10, 0, h});
    const auto rim0 = b.edge(a0, b0, Spline{arch});
    const auto rim1 = b.edge(a1, b1, Spline{top});
    b.face(Extrusion{arch, false, {0, 0, 1}, {0, h}},
           {{{rim0, false}, b.line(a0, a1), {rim1, true}, b.line(b1, b0)}});
    b.face(Plane{{0, 0, 0}, {0, -1, 0}}, {b.polygon({a0, b0, b1, a1})});
    b.face(Plane{{0, 0, 0}, {0, 0, -1}}, {{{rim0, true}, b.line(b0, a0)}});
    b.face(Plane{{0, 0, h}, {0, 0, 1}}, {{b.line(a1, b1), {rim1, false}}});
    return b.brep;
}

// A shaft of radius r on the z axis from z = 0 to 2h with a notch: below z = h
// the sector between the angles a0 and a1 is cut away down to the axis. The
// wall's lower loop starts at the notch's bottom corner at a0, so the seam
// through that vertex would run up the notch's edge and through its top corner;
// only the notch's top corners see the top rim across clear wall. With a
// `lean` the notch's top corner at a0 stands that many radians further round,
// so its edge is off the angle of the bottom corner by far less than the
// tolerance but by more than a rounding.
inline Brep notched_shaft(double r, double h, double a0, double a1, double lean = 0) {
    BrepBuilder b;
    const auto at = [&](double a, double z) { return b.vertex({r * std::cos(a), r * std::sin(a), z}); };
    const auto dir = [](double a) { return Vec3{std::cos(a), std::sin(a), 0}; };
    const std::uint32_t p0 = at(a0, 0), p1 = at(a1, 0), q0 = at(a0 + lean, h), q1 = at(a1, h), t = at(a1 + 1, 2 * h);
    const std::uint32_t c0 = b.vertex({0, 0, 0}), ch = b.vertex({0, 0, h});
    const std::uint32_t base = b.edge(p1, p0, Arc{{0, 0, 0}, {0, 0, 1}, r, dir(a1), 2 * std::numbers::pi - (a1 - a0)});
    const std::uint32_t over = b.edge(q0, q1, Arc{{0, 0, h}, {0, 0, 1}, r, dir(a0 + lean), a1 - a0 - lean});
    const std::uint32_t top = b.edge(t, t, Circle{{0, 0, 2 * h}, {0, 0, 1}, r});
    b.face(Cylinder{{0, 0, 0}, {0, 0, 1}, r},
           {{b.line(p0, q0), {over, true}, b.line(q1, p1), {base, true}}, {{top, false}}});
    b.face(Plane{{0, 0, 0}, {0, 0, -1}}, {{{base, false}, b.line(p1, c0), b.line(c0, p0)}});
    b.face(Plane{{0, 0, 0}, {-std::sin(a0), std::cos(a0), 0}}, {b.polygon({q0, p0, c0, ch})});
    b.face(Plane{{0, 0, 0}, {std::sin(a1), -std::cos(a1), 0}}, {b.polygon({p1, q1, ch, c0})});
    b.face(Plane{{0, 0, h}, {0, 0, -1}}, {{{over, false}, b.line(q0, ch), b.line(ch, q1)}});
    b.face(Plane{{0, 0, 2 * h}, {0, 0, 1}}, {{{top, true}}});
    return b.brep;
}

}  // namespace qel::step::test
