// The piece fits. Every fit reads the welded vertex table only through the
// triangle list; the circle fits receive the distinct corner vertices in
// ascending id order (the circle fit thins long lists by a fixed stride, so the
// order is part of the result). Normals come from the region's triangle table:
// a degenerate triangle has none and is left out of normal moments and samples,
// but its corners still count for the circle fits.
#include "qel/facet/segment/piece_fits.hpp"

#include <cmath>

#include "../mesh/triangle_sides.hpp"
#include "qel/core/fault.hpp"
#include "qel/facet/geometry/circle_fit.hpp"
#include "qel/facet/geometry/uv_crossings.hpp"
#include "qel/facet/polyhedron_queries.hpp"

namespace qel::facet {
namespace {

using step::Vec2;
using step::Vec3;

constexpr double kMaxFitRadius = 50;       // 500 mm: larger fits are taken for flat regions
constexpr double kMinNormalTurn = 0.02;     // the normals must turn in both directions across the axis
constexpr double kSphereShare = 0.02;   // profile centre this close to the axis (x minor): a sphere
constexpr double kSpindleShare = 0.5;   // a major radius below this x minor is refused
constexpr int kAxisSteps = 300;         // power iterations for the least-spread direction

const Triangle& tri_at(const Polyhedron& p, Id t) { return qel::at(p.triangles, t); }

Vec3 corner(const Polyhedron& p, Id v) { return qel::at(p.vertices, v); }

// (Q - P) x (R - P) of the triangle's corners.
Vec3 corner_cross(const Polyhedron& p, Id t) {
    const Triangle& tri = tri_at(p, t);
    const Vec3 a = corner(p, tri[0]);
    return step::area_vector(a, corner(p, tri[1]), corner(p, tri[2]));
}

bool radius_ok(double r) { return r > 0 && r < kMaxFitRadius; }

// The distinct vertices of the triangles mapped to (v.e1, v.e2).
std::vector<Vec2> projected(const Polyhedron& p, std::span<const Id> tris, const PlaneFrame& f) {
    std::vector<Vec2> out;
    for (const Id v : tri_vertex_ids(p, std::vector<Id>(tris.begin(), tris.end()))) {
        const Vec3 q = corner(p, v);
        out.push_back({step::dot(q, f.e1), step::dot(q, f.e2)});
    }
    return out;
}

// The cylinder along unit axis a of the circle fitted in the frame across it.
std::optional<step::Surface> cylinder_in_frame(const Polyhedron& p, std::span<const Id> tris, const Vec3& a,
                                               const PlaneFrame& f) {
    const auto pts = projected(p, tris, f);
    const auto c = fit_circle(pts);
    if (!c || !radius_ok(c->r))
        return std::nullopt;
    const Vec3 origin = step::add(step::scale(f.e1, c->center[0]), step::scale(f.e2, c->center[1]));
    return step::Cylinder{origin, a, c->r};
}

using Mat3 = std::array<Vec3, 3>;

Vec3 mul(const Mat3& m, const Vec3& v) { return {step::dot(m[0], v), step::dot(m[1], v), step::dot(m[2], v)}; }

}  // namespace

TriangleInfos triangle_infos(const Polyhedron& p, std::span<const Id> tris) {
    TriangleInfos out;
    out.reserve(tris.size());
    for (const Id t : tris) {
        const TriangleNormal tn = mesh_triangle_normal(p.vertices, tri_at(p, t));
        out[t] = TriangleInfo{tn.normal, tn.area};
    }
    return out;
}

const TriangleInfo& triangle_info(const TriangleInfos& infos, Id t) {
    const auto it = infos.find(t);
    if (it == infos.end())
        fault("no entry found for key");
    return it->second;
}

Vec3 triangle_centroid(const Polyhedron& p, Id t) {
    const Triangle& tri = tri_at(p, t);
    const Vec3 sum = step::add(step::add(corner(p, tri[0]), corner(p, tri[1])), corner(p, tri[2]));
    return step::divide(sum, 3.0);
}

std::optional<step::Surface> plane_of_triangle(const Polyhedron& p, Id t) {
    const Vec3 w = corner_cross(p, t);
    const double len2 = step::dot(w, w);
    if (len2 < 1e-30)
        return std::nullopt;
    return step::Plane{triangle_centroid(p, t), step::divide(w, std::sqrt(len2))};
}

std::optional<step::Surface> fit_plane_weighted(const Polyhedron& p, std::span<const Id> tris) {
    Vec3 s{0, 0, 0};
    Vec3 sum{0, 0, 0};
    double k = 0;
    for (const Id t : tris) {
        const Vec3 w = corner_cross(p, t);
        if (step::dot(w, w) >= 1e-30)
            s = step::add(s, step::scale(w, 0.5));
        for (const Id v : tri_at(p, t)) sum = step::add(sum, corner(p, v));
        k += 3;
    }
    const double s2 = step::dot(s, s);
    if (!(s2 > 0) || k == 0)
        return std::nullopt;
    return step::Plane{step::divide(sum, k), step::divide(s, std::sqrt(s2))};
}

std::optional<step::Surface> fit_cylinder_about_axis(const Polyhedron& p, std::span<const Id> tris, const Vec3& a) {
    return cylinder_in_frame(p, tris, a, plane_frame(a));
}

std::optional<step::Surface> fit_free_cylinder(const Polyhedron& p, std::span<const Id> tris,
                                               const TriangleInfos& infos) {
    Mat3 m{};
    for (const Id t : tris) {
        const TriangleInfo& info = triangle_info(infos, t);
        if (!info.normal)
            continue;
        const Vec3& n = *info.normal;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) m[i][j] += info.area * n[i] * n[j];
    }
    const double g = m[0][0] + m[1][1] + m[2][2];
    if (!(g > 0))
        return std::nullopt;
    // Power iteration on g I - M: converges to M's smallest eigenvector, the
    // direction across which the normals turn.
    Vec3 h{0.5763508182358681, 0.5773496931374901, 0.578348568039112};
    for (int i = 0; i < kAxisSteps; ++i) {
        const Vec3 next = step::sub(step::scale(h, g), mul(m, h));
        const double len2 = step::dot(next, next);
        if (len2 == 0)
            return std::nullopt;
        h = step::divide(next, std::sqrt(len2));
    }
    const PlaneFrame f = plane_frame(h);
    const double spread = std::min(step::dot(f.e1, mul(m, f.e1)), step::dot(f.e2, mul(m, f.e2))) / g;
    if (spread < kMinNormalTurn)
        return std::nullopt;
    return cylinder_in_frame(p, tris, h, f);
}

std::vector<ScrewSample> normal_samples(const Polyhedron& p, std::span<const Id> tris, const TriangleInfos& infos) {
    std::vector<ScrewSample> out;
    for (const Id t : tris) {
        const TriangleInfo& info = triangle_info(infos, t);
        if (!info.normal)
            continue;
        out.push_back({triangle_centroid(p, t), *info.normal, 1.0});
    }
    return out;
}

std::optional<step::Surface> fit_torus_about_axis(const Polyhedron& p, std::span<const Id> tris, const Vec3& a,
                                                  const TriangleInfos& infos) {
    const auto samples = normal_samples(p, tris, infos);
    if (samples.size() < 3)
        return std::nullopt;
    const auto base = axis_point(samples, a);
    if (!base)
        return std::nullopt;
    std::vector<Vec2> profile;
    for (const Id v : tri_vertex_ids(p, std::vector<Id>(tris.begin(), tris.end()))) {
        const Vec3 d = step::sub(corner(p, v), *base);
        const double z = step::dot(d, a);
        profile.push_back({step::norm(step::sub(d, step::scale(a, z))), z});
    }
    const auto c = fit_circle(profile);
    if (!c || !radius_ok(c->r))
        return std::nullopt;
    const double rho = c->center[0];
    const Vec3 center = step::add(*base, step::scale(a, c->center[1]));
    if (std::fabs(rho) < kSphereShare * c->r)
        return step::Sphere{center, c->r};
    if (rho >= kSpindleShare * c->r)
        return step::Torus{center, a, rho, c->r};
    return std::nullopt;
}

}  // namespace qel::facet
