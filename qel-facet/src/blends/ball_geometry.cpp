// Rolling-ball geometry. The ball centre is found by Newton steps on the two
// signed-distance conditions, each step in the plane of the two side normals,
// so the centre stays in the cross-section through the start point. Profile
// caps sample an extruded side's profile 2000 times: where the ball's offset
// reaches nine tenths of the way to the profile's centre of curvature the ball
// cannot roll; each such run is widened to where the offset curve crosses
// itself (the swallow-tail closes), when that crossing lies within 500 samples.
#include "qel/facet/blends/ball_geometry.hpp"

#include <cmath>
#include <limits>
#include <numbers>

#include "qel/core/angles.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/numerics.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/fillet_services.hpp"
#include "qel/step/bspline.hpp"
#include "qel/step/surface_eval.hpp"

namespace qel::facet::ball {
namespace {

using step::Vec2;
using step::Vec3;

constexpr int kBallCentreSteps = 40;             // Newton steps of the centre search
constexpr double kCentreStepDone = 1e-11;   // a step this short ends the search
constexpr double kParallelNormalsGram = 1e-12;    // Gram determinant of parallel normals
constexpr std::size_t kPeriodSamples = 2000;  // profile samples per period
constexpr std::size_t kCrossingSearch = 500;     // samples searched on each side for the crossing
constexpr double kCapReach = 0.9;       // share of the curvature radius the ball may reach

struct BallSample {
    bool valid = false;
    bool cap = false;
    Vec2 offset{};  // the offset point in the profile plane
};

std::vector<BallSample> sample_profile(const step::Extrusion& e, double r, double s) {
    const double I = e.closed ? kTwoPi / kPeriodSamples : 1.0 / kPeriodSamples;
    auto P = [&](double t) { return step::extrusion_curve_point(e, e.closed ? t / kTwoPi : t); };
    // The profile plane: the axis of dir's smallest component crossed with dir.
    const Vec3& d = e.dir;
    const int axis = std::abs(d[0]) <= std::abs(d[1]) && std::abs(d[0]) <= std::abs(d[2]) ? 0
                     : std::abs(d[2]) < std::abs(d[1])                                      ? 2
                                                                                            : 1;
    Vec3 unit{};
    unit[axis] = 1;
    const Vec3 U = step::unit_or_zero(step::cross(unit, d));
    const Vec3 V = step::cross(d, U);
    std::vector<BallSample> out(kPeriodSamples + 1);
    for (std::size_t i = 0; i <= kPeriodSamples; ++i) {
        const double t = static_cast<double>(i) * I;
        if (!e.closed && (t < 0.0005 || t > 1 - I)) continue;
        const Vec3 p0 = P(t - I), p1 = P(t), p2 = P(t + I);
        if (!step::finite(p0) || !step::finite(p1) || !step::finite(p2)) continue;
        const Vec3 T = step::scale(step::sub(p2, p0), 1 / (2 * I));
        const double tt = step::dot(T, T);
        if (tt < 1e-24) continue;
        const Vec3 K = step::scale(step::add(step::sub(p0, step::scale(p1, 2)), p2), 1 / (I * I));
        const Vec3 N = step::unit_or_zero(step::cross(T, d));
        const double off = r * s;
        const Vec3 O = step::add(p1, step::scale(N, off));
        out[i] = {true, off * step::dot(K, N) / tt >= kCapReach, {step::dot(O, U), step::dot(O, V)}};
    }
    return out;
}

std::vector<std::pair<double, double>> cap_ranges(const step::Extrusion& e, double r, double s) {
    const std::vector<BallSample> samples = sample_profile(e, r, s);
    const double I = e.closed ? kTwoPi / kPeriodSamples : 1.0 / kPeriodSamples;
    const auto n = static_cast<std::int64_t>(kPeriodSamples);
    auto cap = [&](std::int64_t i) { return samples[static_cast<std::size_t>(((i % n) + n) % n)].cap; };
    // The sample at index i, when the segment end is usable.
    auto at = [&](std::int64_t i) -> const BallSample* {
        if (e.closed) i = ((i % n) + n) % n;
        else if (i < 0 || i > n)
            return nullptr;
        const BallSample& s = samples[static_cast<std::size_t>(i)];
        return s.valid ? &s : nullptr;
    };
    std::vector<std::pair<double, double>> ranges;
    for (std::int64_t j = 0; j < n; ++j) {
        if (!cap(j) || cap(j - 1)) continue;
        std::int64_t k = j;
        while (k + 1 < j + n && cap(k + 1)) ++k;
        std::optional<std::pair<double, double>> found;
        for (std::int64_t c = 0; c < static_cast<std::int64_t>(kCrossingSearch) && !found; ++c) {
            const BallSample* l0 = at(j - c - 1);
            const BallSample* l1 = at(j - c);
            if (!l0 || !l1) continue;
            for (std::int64_t m = 0; m < static_cast<std::int64_t>(kCrossingSearch); ++m) {
                const BallSample* r0 = at(k + 1 + m);
                const BallSample* r1 = at(k + 2 + m);
                if (!r0 || !r1) continue;
                if (step::segments_cross(l0->offset, l1->offset, r0->offset, r1->offset)) {
                    found = {static_cast<double>(j - c - 1) * I, static_cast<double>(k + m + 2) * I};
                    break;
                }
            }
        }
        ranges.push_back(found ? *found : std::pair{static_cast<double>(j) * I, static_cast<double>(k + 1) * I});
    }
    return ranges;
}

}  // namespace

std::optional<Vec3> ball_centre(const BallFrame& f, Vec3& x) {
    for (int step = 0; step < kBallCentreSteps; ++step) {
        const auto da = signed_distance(f.a, x);
        const auto db = signed_distance(f.b, x);
        if (!da || !db) return std::nullopt;
        const Vec3& na = da->normal;
        const Vec3& nb = db->normal;
        const double aa = step::dot(na, na), bb = step::dot(nb, nb), ab = step::dot(na, nb);
        const double g = aa * bb - ab * ab;
        if (std::abs(g) < kParallelNormalsGram) return std::nullopt;
        const double ea = da->d - f.r * f.sa;
        const double eb = db->d - f.r * f.sb;
        const double alpha = (ea * bb - eb * ab) / g;
        const double beta = (eb * aa - ea * ab) / g;
        const Vec3 d = step::add(step::scale(na, alpha), step::scale(nb, beta));
        x = step::sub(x, d);
        if (step::norm(d) < kCentreStepDone) break;
    }
    return x;
}

SideOfPoints side_of_points(const std::vector<Vec3>& points, double tol, double r, const step::Surface& s) {
    std::vector<double> d;
    for (const Vec3& p : points)
        if (const auto sd = signed_distance(s, p)) d.push_back(sd->d);
    std::size_t positive = 0;
    for (double x : d) positive += x > 0;
    const double sign = 2 * positive > d.size() ? 1.0 : -1.0;
    std::size_t in_band = 0;
    for (double x : d) in_band += -tol < sign * x && sign * x < tol + r;
    return {static_cast<double>(in_band) >= 0.6 * static_cast<double>(points.size()), sign};
}

std::vector<ProfileCaps> profile_caps(double r, const step::Surface& a, double sa, const step::Surface& b,
                                      double sb) {
    std::vector<ProfileCaps> out;
    for (const auto& [side, sign] : {std::pair{&a, sa}, std::pair{&b, sb}}) {
        // The cap is built from the extrusion itself: copying the whole surface
        // variant draws false maybe-uninitialized warnings from GCC at -O3 about
        // the other alternatives' members.
        if (const auto* e = std::get_if<step::Extrusion>(side))
            out.push_back({step::Surface{*e}, cap_ranges(*e, r, sign)});
    }
    return out;
}

std::vector<CapTraceItem> cap_trace_items(const std::vector<ProfileCaps>& caps) {
    std::vector<CapTraceItem> out;
    for (const ProfileCaps& c : caps)
        for (const auto& [t0, t1] : c.ranges) {
            CapTraceItem item{t0, t1, false, {}};
            if (const auto* e = std::get_if<step::Extrusion>(&c.surface)) {
                const double t = (t0 + t1) / 2;
                const Vec3 p = step::extrusion_curve_point(*e, e->closed ? t / kTwoPi : t);
                if (step::finite(p)) {
                    item.defined = true;
                    for (int i = 0; i < 3; ++i) item.point[i] = std::round(p[i] * 100) / 10;
                }
            }
            out.push_back(item);
        }
    return out;
}

double ball_gap(const std::vector<ProfileCaps>& caps, const BallFrame& frame, const Vec3& p) {
    for (const ProfileCaps& c : caps) {
        const auto* e = std::get_if<step::Extrusion>(&c.surface);
        if (!e) continue;
        const auto uv = step::extrusion_uv(c.surface, p);
        if (!uv) continue;
        const double u = (*uv)[0];
        for (const auto& [t0, t1] : c.ranges) {
            auto in = [t0 = t0, t1 = t1](double x) { return t0 <= x && x <= t1; };
            if (in(u) || (e->closed && (in(u + kTwoPi) || in(u - kTwoPi)))) return kInf;
        }
    }
    Vec3 x = p;
    const auto centre = ball_centre(frame, x);
    if (!centre) return kInf;
    return std::abs(step::norm(step::sub(p, *centre)) - frame.r);
}

bool triangle_on_ball(const TriangleOnBallCtx& c, Id tri) {
    for (Id v : qel::at(c.p.triangles, tri))
        if (!(ball_gap(c.caps, c.frame, qel::at(c.p.vertices, v)) <= c.tol) || c.excluded.contains(v)) return false;
    return true;
}

bool triangle_on_face(const Polyhedron& p, double tol, Id face, Id tri) {
    const auto& slot = qel::at(p.faces, face);
    if (!slot) fault("triangle_on_face on a removed face");
    return triangle_on_surface(tol, p, tri, slot->surface);
}

std::vector<double> tangency_cosines(const std::vector<Vec3>& points, const BallFrame& frame, const step::Surface& c) {
    std::vector<double> out;
    for (const Vec3& p : points) {
        Vec3 x = p;
        const auto centre = ball_centre(frame, x);
        if (!centre) continue;
        const auto sd = signed_distance(c, p);
        if (!sd) continue;
        out.push_back(std::abs(step::dot(sd->normal, step::unit_or_zero(step::sub(p, *centre)))));
    }
    return out;
}

std::vector<std::pair<Id, Vec3>> spine_samples(const std::vector<Id>& nodes, const BallFrame& frame,
                                               const Polyhedron& p) {
    std::vector<std::pair<Id, Vec3>> out;
    for (Id v : nodes) {
        Vec3 x = qel::at(p.vertices, v);
        if (const auto c = ball_centre(frame, x)) out.emplace_back(v, *c);
    }
    return out;
}

}  // namespace qel::facet::ball
