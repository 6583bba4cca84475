// Round snapping.
//
// Rounds come out of round finding with the radius and angle the facets
// suggest, a few thousandths off the values the part was drawn with. Before
// stage B groups and builds them it moves each to the nearest round value that
// the facets still allow (every facet vertex within a quarter of the
// tolerance):
//  - a cone's half angle to a multiple of 5 degrees, else to a whole degree;
//    the angle is judged by its size and the sign of the taper is kept, so a
//    cone narrowing along its axis snaps like its mirror image;
//  - a full cylinder's radius to the coarsest grid step that fits, with its
//    centre refitted for that radius;
//  - a partial cylinder (a fillet, a slot end) only where plane neighbours
//    parallel to its axis touch it: its centre is refitted so that the circle
//    of the snapped radius stays tangent to them.
// The model is not changed; rounds keep their number and order. Each round is
// snapped from its own facets and the provider alone, so the rounds are
// snapped side by side on the workers.
#include "qel/facet/pipeline/stage_b/round_snapping.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_set>

#include "qel/core/angles.hpp"
#include "qel/core/numerics.hpp"
#include "qel/facet/geometry/linalg.hpp"
#include "qel/facet/parallel/parallel.hpp"
#include "qel/facet/revolve/profile_fit.hpp"
#include "qel/facet/revolve/profile_tools.hpp"

namespace qel::facet {

using namespace qel::step;

namespace {

constexpr double kQuarter = 0.25;       // snapped facets stay within this share of tol
constexpr double kAngleStep = 5;        // first try a multiple of this many degrees
constexpr double kParallelNormal = 0.02;  // |n . axis| of a neighbour parallel to the axis
constexpr int kCentreSteps = 10;        // Gauss-Newton steps of a fixed-radius centre
constexpr double kCentreStop = 1e-7;    // ... stopping below this share of the radius
constexpr double kNearCentre = 1e-12;   // points this close to the centre are left out

// The round's facet vertices, sorted and without exact repeats, in its frame
// (u, v, axis about centre).
std::vector<Vec3> frame_points(const Provider& provider, const Shape& s) {
    std::vector<Vec3> pts;
    for (const Id f : s.facets) {
        const auto& vs = provider_face(provider, f).vertices;
        pts.insert(pts.end(), vs.begin(), vs.end());
    }
    const auto less = [](const Vec3& a, const Vec3& b) {
        for (int k = 0; k < 3; ++k)
            if (const auto c = total_cmp(a[k], b[k]); c != 0) return c < 0;
        return false;
    };
    std::sort(pts.begin(), pts.end(), less);
    pts.erase(std::unique(pts.begin(), pts.end(), [&](const Vec3& a, const Vec3& b) { return !less(a, b) && !less(b, a); }),
              pts.end());
    for (Vec3& p : pts) {
        const Vec3 d = sub(p, s.centre);
        p = {dot(d, s.u), dot(d, s.v), dot(d, s.axis)};
    }
    return pts;
}

std::vector<Vec2> plan_points(const std::vector<Vec3>& pts) {
    std::vector<Vec2> out;
    out.reserve(pts.size());
    for (const Vec3& p : pts) out.push_back({p[0], p[1]});
    return out;
}

bool within(const std::vector<Vec2>& pts, const Vec2& c, double r, double q) {
    return std::all_of(pts.begin(), pts.end(),
                       [&](const Vec2& p) { return std::fabs(std::hypot(p[0] - c[0], p[1] - c[1]) - r) <= q; });
}

void snap_cone(Shape& s, const std::vector<Vec3>& pts, double q) {
    const double sign = s.taper < 0 ? -1.0 : 1.0;
    const double phi = std::atan(std::fabs(s.taper)) / kDegree;
    for (const double candidate : {round_half_away(phi / kAngleStep) * kAngleStep, round_half_away(phi)}) {
        if (candidate == phi || !(candidate > 0) || !(candidate < 90)) continue;
        const double taper = sign * std::tan(candidate * kDegree);
        double sum = 0;
        for (const Vec3& p : pts) sum += std::hypot(p[0], p[1]) - taper * p[2];
        const double r0 = sum / static_cast<double>(pts.size());
        const bool fits = std::all_of(pts.begin(), pts.end(), [&](const Vec3& p) {
            return std::fabs(std::hypot(p[0], p[1]) - r0 - taper * p[2]) <= q;
        });
        if (!fits) continue;
        s.taper = taper;
        s.r = r0;
        return;
    }
}

// Centre of the circle of radius r nearest the points by Gauss-Newton from the
// origin; singular normal equations end it with the centre reached.
Vec2 fixed_radius_centre(const std::vector<Vec2>& pts, double r) {
    Vec2 c{0, 0};
    for (int it = 0; it < kCentreSteps; ++it) {
        double a11 = 0, a12 = 0, a22 = 0, b1 = 0, b2 = 0;
        for (const Vec2& p : pts) {
            const double dx = c[0] - p[0], dy = c[1] - p[1];
            const double d = std::hypot(dx, dy);
            if (d < kNearCentre) continue;
            const double jx = dx / d, jy = dy / d, res = d - r;
            a11 += jx * jx;
            a12 += jx * jy;
            a22 += jy * jy;
            b1 -= jx * res;
            b2 -= jy * res;
        }
        const auto step = solve_dense({{a11, a12}, {a12, a22}}, {b1, b2}, 2);
        if (!step) break;
        c = {c[0] + (*step)[0], c[1] + (*step)[1]};
        if (std::fabs((*step)[0]) + std::fabs((*step)[1]) < r * kCentreStop) break;
    }
    return c;
}

// Moves the round onto radius r2 about plan centre c.
void apply_circle(Shape& s, const Vec2& c, double r2) {
    s.chord_r *= r2 / s.r;
    s.r = r2;
    s.centre = add(s.centre, add(scale(s.u, c[0]), scale(s.v, c[1])));
}

void snap_full_cylinder(Shape& s, const std::vector<Vec2>& pts, double q) {
    for (const double r2 : round_radius_trials(s.r)) {
        const Vec2 c = fixed_radius_centre(pts, r2);
        if (!within(pts, c, r2, q)) continue;
        apply_circle(s, c, r2);
        return;
    }
}

// Plane neighbours parallel to the axis, as lines in the round's plan, each once.
std::vector<Line2d> tangent_lines(const Provider& provider, const Shape& s) {
    const std::unordered_set<Id, IdHash> own(s.facets.begin(), s.facets.end());
    std::vector<Line2d> lines;
    for (const Id f : s.facets)
        for (const Id g : provider.neighbours.at(f)) {
            if (own.contains(g)) continue;
            const ProviderFace& face = provider_face(provider, g);
            const Vec3& n = face.normal;
            if (std::fabs(dot(n, s.axis)) > kParallelNormal) continue;
            const Vec3 d = sub(face.centroid, s.centre);
            const double nu = dot(n, s.u), nv = dot(n, s.v);
            const double len = std::hypot(nu, nv);
            const Line2d line{{dot(d, s.u), dot(d, s.v)}, {-nv / len, nu / len}};
            if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(line);
        }
    return lines;
}

double degrees_0_360(double deg) { return rem_euclid(deg, 360.0); }

void snap_partial_cylinder(Shape& s, const Provider& provider, const std::vector<Vec2>& pts, double q) {
    const std::vector<Line2d> all = tangent_lines(provider, s);
    const std::vector<Line2d> lines = lines_near_point(pts, {0, 0}, s.r, all);
    if (lines.empty()) return;
    for (const double r2 : round_radius_trials(s.r)) {
        const Vec2 c = fit_profile_lsq(pts, Circle2{{0, 0}, r2}, lines, ProfileFitMode::centre_only).center;
        if (!within(pts, c, r2, q)) continue;
        const bool tangent = std::all_of(lines.begin(), lines.end(), [&](const Line2d& l) {
            return std::fabs(std::fabs((c[0] - l.p[0]) * l.d[1] - (c[1] - l.p[1]) * l.d[0]) - r2) <= q;
        });
        if (!tangent) continue;
        const double r = s.r, a = s.start * kDegree, w = s.sweep * kDegree;
        const double start = degrees_0_360(std::atan2(r * std::sin(a) - c[1], r * std::cos(a) - c[0]) / kDegree);
        const double end = std::atan2(r * std::sin(a + w) - c[1], r * std::cos(a + w) - c[0]) / kDegree;
        apply_circle(s, c, r2);
        s.start = start;
        s.sweep = degrees_0_360(end - start);
        return;
    }
}

void snap_round(Shape& s, const Provider& provider, double q) {
    const std::vector<Vec3> pts = frame_points(provider, s);
    if (pts.empty()) return;
    if (s.is_cone())
        snap_cone(s, pts, q);
    else if (s.full)
        snap_full_cylinder(s, plan_points(pts), q);
    else
        snap_partial_cylinder(s, provider, plan_points(pts), q);
}

}  // namespace

void snap_rounds(std::vector<Shape>& rounds, const Provider& provider, double tol) {
    const double q = kQuarter * tol;
    parallel_map(rounds.size(), [&](std::uint64_t i) {
        snap_round(rounds[i], provider, q);
        return true;
    });
}

}  // namespace qel::facet
