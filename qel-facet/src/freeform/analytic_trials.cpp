// The analytic trials of a free-form patch. The two coordinate-axis trials
// work on the loop vertices of the faces and the provider's face normals; the
// revolution trial on the vertices and normals of the faces' mesh triangles.
// Axes are tried in the order x, y, z and the first that passes wins. A
// surface that bends no more than tol over the patch passes none of them: a
// plane fits the patch as well.
#include "qel/core/sorting.hpp"
#include "qel/facet/freeform/analytic_trials.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "mesh/triangle_sides.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/numerics.hpp"
#include "qel/facet/geometry/circle_fit.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/flatness.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/revolve/axis_profile.hpp"
#include "qel/facet/revolve/fit_revolution.hpp"

namespace qel::facet {
namespace {

using step::Vec3;

constexpr double kCos10 = 0.984807753012208;    // a face stands on the surface within 10 degrees
constexpr double kSin10 = 0.17364817766693033;  // a cone face leans at least 10 degrees off the axis
constexpr double kMinPoints = 12;               // fewer vertices say nothing about a surface
constexpr std::array<Vec3, 3> kAxes{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

// The ids are taken by value because they are sorted and stripped of duplicates here. A vertex
// shared by several faces then counts once towards kMinPoints and does not pull the centroid its
// way.
std::vector<Vec3> points_of(const Polyhedron& p, std::vector<Id> ids) {
    sort_distinct(ids);
    std::vector<Vec3> out;
    out.reserve(ids.size());
    for (Id v : ids) out.push_back(qel::at(p.vertices, v));
    return out;
}

// Largest distance of a point from the points' centroid, NaN distances skipped.
double centroid_reach(const std::vector<Vec3>& pts) {
    Vec3 c{};
    for (const Vec3& q : pts) c = step::add(c, q);
    // With no points the centroid stays at zero and the reach comes out as 0, with no division by
    // zero.
    if (!pts.empty()) c = step::divide(c, static_cast<double>(pts.size()));
    double reach = 0;
    for (const Vec3& q : pts) {
        const double d = step::norm(step::sub(q, c));
        if (!std::isnan(d)) reach = std::max(reach, d);
    }
    return reach;
}

// u, v across the unit axis a, built from the coordinate axis a is least along.
std::pair<Vec3, Vec3> axis_plane_frame(const Vec3& a) {
    // For a = (0, 0, 1) the helper h is x, which gives u = (0, -1, 0) and v = (1, 0, 0), so u, v
    // and a form a right-handed frame. Taking the smallest component keeps h far from parallel to
    // a, where the cross product would vanish.
    const double x = std::fabs(a[0]), y = std::fabs(a[1]), z = std::fabs(a[2]);
    Vec3 h{0, 1, 0};
    if (x <= y && x <= z) h = {1, 0, 0};
    else if (y > z) h = {0, 0, 1};
    const Vec3 u = step::normalized(step::cross(h, a));
    return {u, step::cross(a, u)};
}

// The part of d across the unit axis a, its length and direction (zero for 0).
struct Radial {
    double rho = 0;
    Vec3 dir{};
};
Radial radial_of(const Vec3& d, const Vec3& a) {
    const Vec3 across = step::sub(d, step::scale(a, step::dot(d, a)));
    const double rho = step::norm(across);
    // A point on the axis has no direction. The zero vector makes its dot product with any finite
    // normal 0, so the cylinder trial's normal test fails for it.
    return {rho, rho == 0 ? Vec3{} : step::divide(across, rho)};
}

}  // namespace

std::optional<step::Surface> cylinder_trial(const Polyhedron& p, const Provider& provider, const FaceSet& faces,
                                            double tol) {
    const std::vector<Vec3> pts = points_of(p, nodes_of_faces(p, faces));
    if (pts.size() < kMinPoints) return std::nullopt;
    const double reach = centroid_reach(pts);
    for (const Vec3& a : kAxes) {
        // A face parallel to the axis has its normal square to it. The bound 0.05 on the cosine
        // allows about 2.9 degrees of lean, in either sense.
        const bool upright = std::all_of(faces.begin(), faces.end(), [&](Id f) {
            return std::fabs(step::dot(provider_face(provider, f).normal, a)) <= 0.05;
        });
        if (!upright) continue;
        const auto [u, v] = axis_plane_frame(a);
        std::vector<step::Vec2> flat;
        flat.reserve(pts.size());
        // Dropping the height along a turns a cylinder about that axis into a circle, so a plane
        // circle fit is enough.
        for (const Vec3& q : pts) flat.push_back({step::dot(q, u), step::dot(q, v)});
        const auto circle = fit_circle(flat);
        if (!circle) continue;
        double worst = 0;
        for (const step::Vec2& q : flat) {
            const double m = std::fabs(std::hypot(q[0] - circle->center[0], q[1] - circle->center[1]) - circle->r);
            if (!std::isnan(m)) worst = std::max(worst, m);
        }
        // The vertices must hold a fifth of tol, much tighter than the face centroids below. The
        // radius bound drops shallow arcs whose circle is poorly determined: with a reach of 10, a
        // radius above 40 is refused.
        if (worst > 0.2 * tol || circle->r > 4 * reach) continue;
        // The centre has no part along a, so the origin is the point where the cylinder axis
        // passes through the plane of u and v at the world origin.
        const Vec3 o = step::add(step::scale(u, circle->center[0]), step::scale(v, circle->center[1]));
        // A flat face spanning an arc has its centroid inside the circle, hence the looser limit.
        // With r = 5 and tol = 0.01 a centroid may be 0.5 off.
        const double limit = std::max(tol, 0.1 * circle->r);
        const bool on = std::all_of(faces.begin(), faces.end(), [&](Id f) {
            const ProviderFace& pf = provider_face(provider, f);
            const Radial rad = radial_of(step::sub(pf.centroid, o), a);
            return std::fabs(rad.rho - circle->r) <= limit && std::fabs(step::dot(pf.normal, rad.dir)) >= kCos10;
        });
        const step::Cylinder cylinder{o, a, circle->r};
        if (on && !bends_within(cylinder, pts, tol)) return cylinder;
    }
    return std::nullopt;
}

std::optional<step::Surface> cone_trial(const Polyhedron& p, const Provider& provider, const FaceSet& faces,
                                        double tol) {
    const std::vector<Vec3> pts = points_of(p, nodes_of_faces(p, faces));
    // The test for no faces also protects samples[0], the reference direction used further down.
    if (pts.size() < kMinPoints || faces.empty()) return std::nullopt;
    for (const Vec3& a : kAxes) {
        double lo = INFINITY, hi = -INFINITY;
        std::vector<ScrewSample> samples;
        for (Id f : faces) {
            const ProviderFace& pf = provider_face(provider, f);
            const double s = step::dot(pf.normal, a);
            lo = std::min(lo, s);
            hi = std::max(hi, s);
            samples.push_back({pf.centroid, pf.normal, 1.0});
        }
        const double near = std::min(std::fabs(lo), std::fabs(hi)), far = std::max(std::fabs(lo), std::fabs(hi));
        // All normals must make nearly the same angle with the axis, neither almost square to it
        // (cylinder-like) nor almost along it (plane-like). Passing also means that they tilt the
        // same way: opposite signs with both sizes at least 0.1736 would give a spread of 0.347 or
        // more.
        if (hi - lo > 0.0175 || near < kSin10 || far > kCos10) continue;
        const auto o = axis_point(samples, a);
        if (!o) continue;
        const auto surface = radial_profile(pts, *o, a, 0.2 * tol);
        // The profile may come back as another kind of surface; only a cone goes on, and the
        // std::get below relies on this.
        if (!surface || !std::holds_alternative<step::Cone>(*surface)) continue;
        const step::Cone& cone = std::get<step::Cone>(*surface);
        const auto [u, v] = axis_plane_frame(a);
        const double first = std::atan2(step::dot(samples[0].normal, v), step::dot(samples[0].normal, u));
        double dmin = INFINITY, dmax = -INFINITY;
        for (const ScrewSample& s : samples) {
            const double theta = std::atan2(step::dot(s.normal, v), step::dot(s.normal, u));
            // Angles are measured from the first normal and wrapped into -pi to pi, so a patch
            // lying across the atan2 jump is not taken for a nearly full turn. With the first at
            // 179 degrees and another at -179, the sum is -178, lifted to 182, and delta is 2
            // degrees.
            double w = std::fmod(theta - first + std::numbers::pi, 2 * std::numbers::pi);
            // fmod keeps the sign of its dividend, so a negative remainder needs one more turn.
            if (w < 0) w += 2 * std::numbers::pi;
            const double delta = w - std::numbers::pi;
            dmin = std::min(dmin, delta);
            dmax = std::max(dmax, delta);
        }
        // The normals must turn at least 5 degrees about the axis. A single face spans 0 and is
        // refused.
        if ((dmax - dmin) * 57.29577951308232 < 5) continue;
        const bool on = std::all_of(faces.begin(), faces.end(), [&](Id f) {
            const ProviderFace& pf = provider_face(provider, f);
            const Radial rad = radial_of(step::sub(pf.centroid, cone.origin), a);
            // The cone's normal is the radial direction tilted back along the axis by the taper,
            // taken as the change of radius per unit of height. A taper of 1 tilts it by 45
            // degrees.
            const Vec3 m = step::normalized(step::sub(rad.dir, step::scale(a, cone.taper)));
            const auto d = surface_distance(*surface, pf.centroid);
            // The allowed distance grows with the centroid's own distance from the axis, since the
            // cone has no single radius. A centroid without a defined distance fails the face.
            return d && *d <= std::max(tol, 0.1 * rad.rho) && std::fabs(step::dot(pf.normal, m)) >= kCos10;
        });
        if (on && !bends_within(*surface, pts, tol)) return surface;
    }
    return std::nullopt;
}

std::optional<step::Surface> revolution_trial(const Polyhedron& p, const FaceSet& faces, bool cone, double tol) {
    std::optional<step::Surface> s = fit_revolution(p, faces, cone, tol);
    if (!s) return std::nullopt;
    const std::vector<Id> tris = tris_of_faces(p.tris, faces);
    std::vector<Id> corners;
    for (Id t : tris)
        for (Id v : qel::at(p.triangles, t)) corners.push_back(v);
    // Neighbouring triangles repeat their corners; points_of reduces them to distinct vertices
    // before they are counted.
    const std::vector<Vec3> pts = points_of(p, std::move(corners));
    const double reach = centroid_reach(pts);

    Vec3 a{}, o{};
    double r = 0;
    if (const auto* c = std::get_if<step::Cylinder>(&*s)) a = c->axis, o = c->origin, r = c->r;
    else if (const auto* k = std::get_if<step::Cone>(&*s)) a = k->axis, o = k->origin, r = k->r;
    else return std::nullopt;
    // The negated comparison also refuses a NaN radius, which a plain "greater than" would let
    // through. The distance test below is written the same way.
    if (pts.size() < kMinPoints || !(std::fabs(r) <= 4 * reach) || bends_within(*s, pts, tol)) return std::nullopt;
    for (const Vec3& q : pts) {
        const auto d = surface_distance(*s, q);
        if (!d || !(*d <= tol)) return std::nullopt;
    }

    if (cone) {
        // Points all round the axis that also reach in near it: no cone piece.
        const auto [u, v] = axis_plane_frame(a);
        double rho_min = INFINITY, rho_max = 0;
        std::vector<double> phi;
        for (const Vec3& q : pts) {
            const Vec3 d = step::sub(q, o);
            const double rho = radial_of(d, a).rho;
            rho_min = std::min(rho_min, rho);
            rho_max = std::max(rho_max, rho);
            phi.push_back(std::atan2(step::dot(d, v), step::dot(d, u)));
        }
        // Both conditions are needed to refuse. Radii from 0.9 to 10 with a sweep of 200 are
        // refused, while the same radii with a sweep of 90 go on.
        if (rho_min < 0.1 * rho_max && covered_sweep(phi) > 180) return std::nullopt;
    }

    std::vector<std::pair<double, double>> pairs;  // (|n.a|, area)
    double total = 0;
    for (Id t : tris) {
        const TriangleNormal tn = mesh_triangle_normal(p.vertices, qel::at(p.triangles, t));
        // A triangle without a normal is left out of the total too, so it does not count for or
        // against the fit.
        if (!tn.normal) continue;
        pairs.emplace_back(std::fabs(step::dot(*tn.normal, a)), tn.area);
        total += tn.area;
    }
    std::vector<std::pair<double, double>> sorted = pairs;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& x, const auto& y) { return total_less(x.first, y.first); });
    // This is the median weighted by area, so many tiny triangles cannot shift it. Values 0.2, 0.5
    // and 0.8 with areas 1, 5 and 4 give running sums 1 and 6; 6 reaches half of 10, so the median
    // is 0.5.
    double median = 0, run = 0;
    for (const auto& [value, area] : sorted) {
        run += area;
        median = value;
        if (run >= 0.5 * total) break;
    }
    // A cone's triangles are held to the median lean, a cylinder's to being square to the axis.
    double off = 0;
    for (const auto& [value, area] : pairs)
        if (cone ? std::fabs(value - median) > 0.0175 : value > 0.05) off += area;
    // Up to 2 percent of the area may lean wrongly: 1 out of 50 still passes.
    if (off <= 0.02 * total) return s;
    return std::nullopt;
}

}  // namespace qel::facet
