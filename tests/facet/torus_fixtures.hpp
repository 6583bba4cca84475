// Torus fixtures for the torus and sphere fit tests: quad facets cut from an
// exact torus or sphere, and the slice rounds that round finding would hand
// over for them, built by hand from the known geometry.
#pragma once

#include <cmath>
#include <numbers>
#include <optional>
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
    f.vertices = std::move(vertices);
    pv.faces.push_back(std::move(f));
    pv.neighbours.emplace_back();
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
            pv.neighbours[ids[j]].push_back(ids[(j + m - 1) % m]);
        if (closed || j + 1 < m)
            pv.neighbours[ids[j]].push_back(ids[(j + 1) % m]);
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
            s.provider.neighbours[here].push_back(next);
            s.provider.neighbours[next].push_back(here);
        }
    return s;
}

// The quarter-torus elbow: spine radius 25 mm, tube radius 5 mm (model units
// 2.5 and 0.5), 24 slices of 32 quads, about a tilted axis.
inline TorusGeom elbow_torus() {
    return {{1.5, -2.0, 0.75}, step::normalized(Vec3{0.2, -0.3, 0.9}), 2.5, 0.5};
}

}  // namespace qel::test
