/*
 * Decides whether a surface is flat within a tolerance over a set of points, by estimating how far
 * it bulges there. `bends_within` reduces each kind of surface to a radius and a covered sweep,
 * and `arc_sagitta` turns these into a height. Sweeps pass between the helpers in degrees, while
 * the single angles are in radians.
 */
#include "qel/facet/geometry/flatness.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "qel/core/angles.hpp"
#include "qel/core/numerics.hpp"
#include "uv_plane.hpp"

namespace qel::facet {
namespace {

using step::Vec3;

// The covered sweep (degrees) about the axis and the largest distance from it.
struct AxisSpan {
    double sweep = 0;
    double reach = 0;
};
AxisSpan axis_span(const Vec3& origin, const Vec3& axis, std::span<const Vec3> pts) {
    const PlaneFrame frame = plane_frame(axis);
    std::vector<double> phi;
    AxisSpan out;
    for (const Vec3& q : pts) {
        const Vec3 d = step::sub(q, origin);
        // Taking out the axial part this way needs a unit `axis`. On a cone the reach is the
        // radius at the widest point given.
        const Vec3 across = step::sub(d, step::scale(axis, step::dot(d, axis)));
        out.reach = std::max(out.reach, step::norm(across));
        phi.push_back(angle_about(q, origin, frame));
    }
    out.sweep = covered_sweep(phi);
    return out;
}

}  // namespace

// Height of an arc above its chord: radius 10 over 60 degrees gives 10 (1 - cos 30) = 1.34. The
// cap at 180 degrees keeps the result from exceeding the radius.
double arc_sagitta(double r, double sweep_deg) {
    return std::fabs(r) * (1 - std::cos(std::min(sweep_deg, 180.0) / 2 * kDegree));
}

double covered_sweep(std::span<const double> angles) {
    std::vector<double> phi;
    for (double a : angles)
        if (!std::isnan(a)) phi.push_back(wrap_angle(a));
    if (phi.empty()) return 0;
    std::sort(phi.begin(), phi.end(), TotalLess{});
    // The sweep is the full turn less the widest empty gap, and this first gap is the one across
    // the wrap. Angles of 350, 10 and 20 degrees leave a gap of 330 and so cover 30; a single
    // angle covers 0.
    double gap = 2 * std::numbers::pi + phi.front() - phi.back();
    for (std::size_t i = 1; i < phi.size(); ++i) gap = std::max(gap, phi[i] - phi[i - 1]);
    return (2 * std::numbers::pi - gap) / kDegree;
}

bool bends_within(const step::Surface& s, std::span<const Vec3> pts, double tol) {
    if (pts.empty()) return false;
    // A kind without a branch below, the plane included, keeps this infinite bend and so fails any
    // finite tolerance.
    double bend = std::numeric_limits<double>::infinity();
    if (const auto* c = std::get_if<step::Cylinder>(&s)) {
        const AxisSpan span = axis_span(c->origin, c->axis, pts);
        bend = arc_sagitta(span.reach, span.sweep);
    } else if (const auto* k = std::get_if<step::Cone>(&s)) {
        const AxisSpan span = axis_span(k->origin, k->axis, pts);
        bend = arc_sagitta(span.reach, span.sweep);
    } else if (const auto* sp = std::get_if<step::Sphere>(&s)) {
        Vec3 mean{};
        for (const Vec3& q : pts) mean = step::add(mean, step::unit_or_same(step::sub(q, sp->center)));
        const double len = step::norm(mean);
        // Directions that cancel out, such as two opposite points, have no mean to measure a cap
        // from.
        if (!(len > 0)) return false;
        double half = 0;  // the cap's half angle about the mean direction
        for (const Vec3& q : pts) {
            const double c = step::dot(step::unit_or_same(step::sub(q, sp->center)), mean) / len;
            half = std::max(half, std::acos(std::clamp(c, -1.0, 1.0)));
        }
        bend = arc_sagitta(sp->r, 2 * half / kDegree);
    } else if (const auto* t = std::get_if<step::Torus>(&s)) {
        const AxisSpan span = axis_span(t->center, t->axis, pts);
        std::vector<double> tube;
        for (const Vec3& q : pts) tube.push_back(torus_phi(*t, q));
        // A torus bends both about its axis and around its tube, so the two heights are added.
        bend = arc_sagitta(span.reach, span.sweep) + arc_sagitta(t->minor, covered_sweep(tube));
    }
    return bend <= tol;
}

}  // namespace qel::facet
