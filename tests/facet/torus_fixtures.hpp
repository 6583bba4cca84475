// Torus fixtures for the torus and sphere fit tests: quad facets cut from an
// exact torus or sphere, and the slice rounds that round finding would hand
// over for them, built by hand from the known geometry.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "qel/facet/rewrite/provider.hpp"
#include "qel/facet/rounds/shape.hpp"

namespace qel::test {

using facet::Id;
using step::Vec3;

inline double rad(double deg) { return deg * std::numbers::pi / 180; }

inline Vec3 mean_of(const std::vector<Vec3>& ps) {
    Vec3 m{0, 0, 0};
    for (const Vec3& p : ps)
        for (int i = 0; i < 3; ++i)
            m[i] += p[i] / static_cast<double>(ps.size());
    return m;
}

// Appends a facet (its centroid the mean of its vertices) with no neighbours
// and returns its id.
inline Id add_facet(facet::Provider& pv, std::vector<Vec3> vertices) {
    const Id id = pv.faces.size();
    facet::ProviderFace f;
    f.face = id;
    f.centroid = mean_of(vertices);
    f.vertices = vertices;
    pv.faces.push_back(std::move(f));
    pv.neighbours.push_back();
    pv.ids.push_back(id);
    return id;
}

struct TorusGeom {
    Vec3 center{};
    Vec3 axis{0, 0, 1};  // unit
    double major = 0;
    double minor = 0;

    // Unit vectors across the axis: the angle phi about the axis is measured from e1 towards e2.
    Vec3 e1() const { return step::unit_or_zero(step::cross(std::fabs(axis[0]) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0}, axis)); }
    Vec3 e2() const { return step::cross(axis, e1()); }
    Vec3 radial(double phi_deg) const {
        return step::add(step::scale(e1(), std::cos(rad(phi_deg))), step::scale(e2(), std::sin(rad(phi_deg))));
    }
    Vec3 tangent(double phi_deg) const {
        return step::add(step::scale(e1(), -std::sin(rad(phi_deg))), step::scale(e2(), std::cos(rad(phi_deg))));
    }
    Vec3 spine(double phi_deg) const { return step::add(center, step::scale(radial(phi_deg), major)); }
    // theta 0 lies outward from the spine circle, 90 along the axis.
    Vec3 point(double phi_deg, double theta_deg) const {
        const Vec3 across = step::add(step::scale(radial(phi_deg), std::cos(rad(theta_deg))),
                                      step::scale(axis, std::sin(rad(theta_deg))));
        return step::add(spine(phi_deg), step::scale(across, minor));
    }
};

// The round of a band of the tube between phi0 and phi1: a cylinder strip
// whose axis is the spine tangent at `axis_phi` (the middle by default).
inline facet::Shape band_round(const TorusGeom& t, double phi0, double phi1, std::vector<Id> facets,
                               std::optional<double> axis_phi = {}) {
    const double mid = (phi0 + phi1) / 2;
    facet::Shape s;
    s.facets = std::move(facets);
    s.axis = t.tangent(axis_phi.value_or(mid));
    s.centre = t.spine(mid);
    s.r = s.r_mid = t.minor;
    s.sweep = 360;
    s.full = true;
    s.len = 2 * t.major * std::sin(rad(phi1 - phi0) / 2);
    s.sense = 1;
    return s;
}

// Appends a band of m quads between phi0 and phi1, around the tube from
// theta0 to theta1 (the whole tube by default); their ids are consecutive,
// neighbours linked around the tube.
inline std::vector<Id> add_band(facet::Provider& pv, const TorusGeom& t, double phi0, double phi1, int m,
                                double theta0 = 0, double theta1 = 360) {
    std::vector<Id> ids;
    for (int j = 0; j < m; ++j) {
        const double a = theta0 + (theta1 - theta0) * j / m, b = theta0 + (theta1 - theta0) * (j + 1) / m;
        ids.push_back(add_facet(pv, {t.point(phi0, a), t.point(phi1, a), t.point(phi1, b), t.point(phi0, b)}));
    }
    const bool closed = theta1 - theta0 == 360;
    for (int j = 0; j < m; ++j) {
        if (closed || j > 0)
            pv.neighbours.add(ids[j], ids[(j + m - 1) % m]);
        if (closed || j + 1 < m)
            pv.neighbours.add(ids[j], ids[(j + 1) % m]);
    }
    return ids;
}

// n slices of m quads each over [phi0, phi1] degrees: slice k is round k and
// holds facets k m .. k m + m - 1; neighbours across slices are linked too.
struct SlicedTorus {
    facet::Provider provider;
    std::vector<facet::Shape> rounds;
};
inline SlicedTorus sliced_torus(const TorusGeom& t, double phi0, double phi1, int n, int m) {
    SlicedTorus s;
    for (int k = 0; k < n; ++k) {
        const double a = phi0 + (phi1 - phi0) * k / n, b = phi0 + (phi1 - phi0) * (k + 1) / n;
        s.rounds.push_back(band_round(t, a, b, add_band(s.provider, t, a, b, m)));
    }
    for (int k = 0; k + 1 < n; ++k)
        for (int j = 0; j < m; ++j) {
            const Id here = static_cast<Id>(k * m + j), next = here + static_cast<Id>(m);
            s.provider.neighbours.add(here, next);
            s.provider.neighbours.add(next, here);
        }
    return s;
}

// The quarter-torus elbow: spine radius 25 mm, tube radius 5 mm (model units
// 2.5 and 0.5), 24 slices of 32 quads, about a tilted axis.
inline TorusGeom elbow_torus() {
    return {{1.5, -2.0, 0.75}, step::normalized(Vec3{0.2, -0.3, 0.9}), 2.5, 0.5};
}

// Runs `step` with QF_THREADS set to `threads`, restoring the old value after.
inline void with_threads(const char* threads, const std::function<void()>& step) {
    const char* old = std::getenv("QF_THREADS");
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("QF_THREADS", threads, 1);
    step();
    if (saved)
        setenv("QF_THREADS", saved->c_str(), 1);
    else
        unsetenv("QF_THREADS");
}

// Links two facets both ways.
inline void link(facet::Provider& pv, Id a, Id b) {
    pv.neighbours.add(a, b);
    pv.neighbours.add(b, a);
}

// A point of the sphere: latitude theta from the equator, longitude phi about z from x.
inline Vec3 sphere_point(const Vec3& c, double r, double phi_deg, double theta_deg) {
    return step::add(c, Vec3{r * std::cos(rad(theta_deg)) * std::cos(rad(phi_deg)),
                             r * std::cos(rad(theta_deg)) * std::sin(rad(phi_deg)), r * std::sin(rad(theta_deg))});
}

// A grid of facets on a sphere, np columns over [phi0, phi1] by nt rows over
// [theta0, theta1]; cells at a pole are triangles. cells[c][t] is the facet of
// column c and row t (ids consecutive, column after column); grid neighbours
// are linked. `radial` moves each vertex off the sphere by its value there.
struct SpherePatch {
    std::vector<std::vector<Id>> cells;
    std::vector<Id> all() const {
        std::vector<Id> ids;
        for (const auto& col : cells) ids.insert(ids.end(), col.begin(), col.end());
        return ids;
    }
};
inline SpherePatch add_sphere_patch(facet::Provider& pv, const Vec3& c, double r, double phi0, double phi1, int np,
                                    double theta0, double theta1, int nt,
                                    const std::function<double(double, double)>& radial = {}) {
    const auto at = [&](double phi, double theta) {
        return sphere_point(c, r + (radial ? radial(phi, theta) : 0.0), phi, theta);
    };
    SpherePatch s;
    for (int i = 0; i < np; ++i) {
        s.cells.emplace_back();
        const double pa = phi0 + (phi1 - phi0) * i / np, pb = phi0 + (phi1 - phi0) * (i + 1) / np;
        for (int k = 0; k < nt; ++k) {
            const double ta = theta0 + (theta1 - theta0) * k / nt, tb = theta0 + (theta1 - theta0) * (k + 1) / nt;
            std::vector<Vec3> v;
            if (ta == -90)
                v = {at(pa, ta), at(pb, tb), at(pa, tb)};
            else if (tb == 90)
                v = {at(pa, ta), at(pb, ta), at(pa, tb)};
            else
                v = {at(pa, ta), at(pb, ta), at(pb, tb), at(pa, tb)};
            s.cells.back().push_back(add_facet(pv, std::move(v)));
        }
    }
    for (int i = 0; i < np; ++i)
        for (int k = 0; k < nt; ++k) {
            if (k + 1 < nt) link(pv, s.cells[i][k], s.cells[i][k + 1]);
            if (i + 1 < np) link(pv, s.cells[i][k], s.cells[i + 1][k]);
        }
    return s;
}

// Two straight tubes of radius 0.5 (5 mm) along -x and +y from `at`, joined by
// the ball corner between them: a lune of the ball (longitudes -90 to 0) of
// np x nt facets, whose first and last columns touch the end facets of the
// tubes. Rounds: the two tubes (first, second), then, with `short_round`, the
// ball's middle column as a short round.
struct ElbowOptions {
    Vec3 at{0, 0, 0};
    int np = 9;
    int nt = 18;
    bool short_round = true;
    bool touch_second = true;       // ball facets linked to the second tube's
    bool split_equator = false;     // no links across the ball's equator
    std::function<double(double, double)> radial;  // ball vertices moved off the sphere
};
struct BallElbow {
    SpherePatch ball;
    Id first_round = 0;
};
inline BallElbow add_ball_elbow(facet::Provider& pv, std::vector<facet::Shape>& rounds, const ElbowOptions& o) {
    constexpr double r = 0.5, len = 3;
    BallElbow e;
    e.first_round = rounds.size();
    e.ball = add_sphere_patch(pv, o.at, r, -90, 0, o.np, -90, 90, o.nt, o.radial);
    if (o.split_equator)
        for (auto& col : e.ball.cells)
            for (Id f : {col[o.nt / 2 - 1], col[o.nt / 2]}) {
                const Id other = f == col[o.nt / 2] ? col[o.nt / 2 - 1] : col[o.nt / 2];
                std::vector<Id> kept;
                for (const Id g : pv.neighbours[f])
                    if (g != other) kept.push_back(g);
                pv.neighbours.assign(f, kept);
            }
    // The end facets of a tube match the boundary column of the ball row by row.
    const auto tube = [&](const Vec3& axis, const Vec3& across, const std::vector<Id>& column, bool touch) {
        facet::Shape s;
        s.axis = axis;
        s.centre = step::add(o.at, step::scale(axis, len / 2));
        s.r = s.r_mid = r;
        s.len = len;
        s.sweep = 180;
        s.sense = 1;
        for (int k = 0; k < o.nt; ++k) {
            const double ta = -90 + 180.0 * k / o.nt, tb = -90 + 180.0 * (k + 1) / o.nt;
            const auto ring = [&](double t, double along) {
                return step::add(o.at, step::add(step::scale(axis, along),
                                                 step::add(step::scale(across, r * std::cos(rad(t))),
                                                           Vec3{0, 0, r * std::sin(rad(t))})));
            };
            const Id f = add_facet(pv, {ring(ta, 0), ring(ta, len), ring(tb, len), ring(tb, 0)});
            if (k > 0) link(pv, f, f - 1);
            if (touch) link(pv, f, column[k]);
            s.facets.push_back(f);
        }
        rounds.push_back(std::move(s));
    };
    tube({-1, 0, 0}, {0, -1, 0}, e.ball.cells.front(), true);
    tube({0, 1, 0}, {1, 0, 0}, e.ball.cells.back(), o.touch_second);
    if (o.short_round) {
        facet::Shape s;
        s.facets = e.ball.cells[o.np / 2];
        s.axis = {0, 0, 1};
        s.centre = sphere_point(o.at, r, -45, 0);
        s.r = s.r_mid = r;
        s.len = 0.1;
        s.sweep = 20;
        s.sense = 1;
        rounds.push_back(std::move(s));
    }
    return e;
}

}  // namespace qel::test
