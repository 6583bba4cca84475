// The torus fit of a round group. The rounds give the estimates: the axis is
// the direction most nearly perpendicular to all round axes, the turn between
// the round axes and the chord between their centres give the spine radius,
// and the round centres give two start centres (normals of the round axes
// pointing inward, and a circle through the centres). From each start the
// tube circle of the points in the (radial, axial) half-plane starts a
// Gauss-Newton fit of centre, major and minor radius about the fixed axis,
// which refine_axis may then improve with the axis free. A start survives only
// with a torus of the asked shape whose tube radius agrees with the rounds'
// radii; the survivor nearest to its points wins.
#include "qel/facet/torus/torus_fit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

#include "geometry/elimination.hpp"
#include "qel/core/angles.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/numerics.hpp"
#include "qel/facet/geometry/circle_fit.hpp"
#include "qel/facet/geometry/linalg.hpp"
#include "qel/facet/geometry/torus_sums.hpp"
#include "qel/facet/geometry/uv_crossings.hpp"
#include "qel/facet/parallel/parallel.hpp"
#include "qel/facet/torus/sphere_fit.hpp"

namespace qel::facet {

using step::Vec2;
using step::Vec3;

namespace {

constexpr double kTiny = 1e-12;          // lengths below this count as zero
constexpr int kGaussNewtonRounds = 12;
constexpr double kStepStop = 1e-7;       // relative step (of the minor radius) that ends the iteration
constexpr double kRadiusAgreement = 0.15;  // the minor radius may differ this much (relative) from the rounds' median
constexpr double kParallelCos = 0.9;     // rounds at least this parallel to the torus axis are not slices
constexpr std::size_t kSideBySidePoints = 16384;  // from this many points the starts run on two threads

// The round angles and radii that the fit sorts are numbers for every round
// that round finding makes; a NaN among them is a broken invariant.
void check_sortable(const std::vector<double>& values) {
    for (const double v : values)
        if (std::isnan(v))
            fault("NaN in the rounds of a torus fit");
}

struct Candidate {
    Vec3 center{};
    Vec3 axis{};
    double major = 0;
    double minor = 0;
    double max_dev = 0;
};

bool acceptable(const Candidate& c, bool inner) {
    return step::finite(c.center) && step::finite(c.axis) && std::isfinite(c.major) && std::isfinite(c.minor) && c.minor != 0 &&
           torus_shape_holds(c.major, c.minor, inner);
}

// The coordinates of points in the frame of a plane and its normal: z along
// the normal. Taken point by point where they are needed rather than kept as
// a second list, which on a finely faceted region runs to tens of megabytes
// in every worker fitting one.
struct AxisFrame {
    PlaneFrame plane;
    Vec3 axis;
    Vec3 operator()(const Vec3& p) const { return {step::dot(plane.e1, p), step::dot(plane.e2, p), step::dot(axis, p)}; }
};

// Gauss-Newton on (cx, cy, z0, R, r) of the frame-coordinate points, the axis
// fixed along z; stops at a pivot below 1e-12 with the values reached.
void fit_about_axis(std::span<const Vec3> points, const AxisFrame& frame, std::array<double, 5>& q) {
    for (int round = 0; round < kGaussNewtonRounds; ++round) {
        const auto step = solve_normal<5>(held_axis_sums(points, {frame.plane.e1, frame.plane.e2, frame.axis, q}));
        if (!step)
            return;
        double size = 0;
        for (std::size_t i = 0; i < 5; ++i) {
            q[i] += (*step)[i];
            size += std::fabs((*step)[i]);
        }
        if (std::fabs(q[4]) * kStepStop > size)
            return;
    }
}

// Whether the minor radius agrees with the median radius of the rounds that
// count (all, or for a spindle torus those not nearly parallel to its axis);
// nothing when no round counts.
std::optional<bool> radius_agrees(std::span<const Shape* const> rounds, const Candidate& c, bool inner) {
    std::vector<double> radii;
    for (const Shape* s : rounds)
        if (!inner || std::fabs(step::dot(s->axis, c.axis)) < kParallelCos)
            radii.push_back(s->r);
    check_sortable(radii);
    const auto median = upper_median(radii);
    if (!median)
        return std::nullopt;
    return !(std::fabs(c.minor - *median) > kRadiusAgreement * c.minor);
}

// 360 degrees less the widest gap between the round centres seen about the axis.
double sweep_of(std::span<const Shape* const> rounds, const Vec3& center, const Vec3& axis) {
    const PlaneFrame f = plane_frame(axis);
    std::vector<double> angles;
    for (const Shape* s : rounds) {
        const Vec3 d = step::sub(s->centre, center);
        angles.push_back(std::atan2(step::dot(d, f.e2), step::dot(d, f.e1)) * kDegreesPerRadian);
    }
    check_sortable(angles);
    std::sort(angles.begin(), angles.end(), TotalLess{});
    double widest = angles.front() + 360 - angles.back();
    for (std::size_t i = 1; i < angles.size(); ++i)
        widest = std::max(widest, angles[i] - angles[i - 1]);
    return 360 - widest;
}

double median_of(std::vector<double> values) {
    const auto m = upper_median_in_place(values);
    if (!m)
        fault("index out of range");
    return *m;
}

}  // namespace

bool torus_shape_holds(double major, double minor, bool inner) {
    return inner ? (minor > major && major >= 0.5 * minor) : major > minor;
}

std::optional<RoundTorusFit> fit_torus_to_rounds(std::span<const Shape* const> rounds, std::span<const Vec3> points,
                                                 bool inner, double min_turn, std::size_t fit_points) {
    // The points the iterations run on: all of them, or an evenly strided
    // sample when there are more than `fit_points`.
    std::vector<Vec3> sampled;
    if (fit_points > 0 && points.size() > fit_points) {
        const std::size_t step = (points.size() + fit_points - 1) / fit_points;
        sampled.reserve(points.size() / step + 1);
        for (std::size_t i = 0; i < points.size(); i += step)
            sampled.push_back(points[i]);
    }
    const std::span<const Vec3> fitted = sampled.empty() ? points : std::span<const Vec3>(sampled);
    return fit_torus_to_sample(rounds, fitted, points.size(), inner, min_turn,
                               [&](const Vec3& center, const Vec3& axis, double major, double minor) {
                                   return torus_max_deviation(points, center, axis, major, minor);
                               });
}

std::optional<RoundTorusFit> fit_torus_to_sample(std::span<const Shape* const> rounds, std::span<const Vec3> fitted,
                                                 std::size_t points, bool inner, double min_turn,
                                                 const TorusDeviation& deviation) {
    const std::size_t n = rounds.size();
    if (n == 0)
        return std::nullopt;

    // Axis estimate and the rounds projected into its plane.
    Mat3 s{};
    for (const Shape* r : rounds)
        for (std::size_t i = 0; i < 3; ++i)
            for (std::size_t j = 0; j < 3; ++j)
                s[i][j] += r->axis[i] * r->axis[j];
    const Vec3 a0 = jacobi_eigen(s).vectors[0];
    const PlaneFrame f = plane_frame(a0);
    std::vector<Vec2> centres, dirs;
    for (const Shape* r : rounds) {
        centres.push_back({step::dot(f.e1, r->centre), step::dot(f.e2, r->centre)});
        dirs.push_back({step::dot(f.e1, r->axis), step::dot(f.e2, r->axis)});
    }

    // The widest turn between two projected axes, taken as lines. The angle
    // falls as the cosine rises, at least as fast (|acos'| >= 1): a pair whose
    // cosine exceeds the widest pair's by far more than acos's rounding cannot
    // turn wider, so its arc cosine is not taken.
    std::vector<double> lengths;
    lengths.reserve(n);
    for (const Vec2& d : dirs)
        lengths.push_back(std::hypot(d[0], d[1]));
    constexpr double kCosineMargin = 1e-12;
    double turn = 0;
    double widest_cos = std::numeric_limits<double>::infinity();
    std::size_t ti = 0, tj = 0;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j) {
            const Vec2 &u = dirs[i], &v = dirs[j];
            const double len = std::max(lengths[i] * lengths[j], kTiny);
            const double cosine = std::min(1.0, std::fabs(u[0] * v[0] + u[1] * v[1]) / len);
            if (cosine > widest_cos + kCosineMargin)
                continue;
            const double angle = std::acos(cosine) * kDegreesPerRadian;
            if (angle > turn) {
                turn = angle;
                widest_cos = cosine;
                ti = i;
                tj = j;
            }
        }
    if (!(turn > 0) || turn < min_turn)
        return std::nullopt;
    const double r0 = std::hypot(centres[ti][0] - centres[tj][0], centres[ti][1] - centres[tj][1]) /
                      (2 * std::sin(turn / kDegreesPerRadian / 2));

    // Start centres: A from the inward normals of the round axes, B through the round centres.
    std::vector<Vec2> starts;
    Vec2 mean{0, 0};
    for (const Vec2& c : centres) {
        mean[0] += c[0] / static_cast<double>(n);
        mean[1] += c[1] / static_cast<double>(n);
    }
    Vec2 sum{0, 0};
    std::size_t used = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const double len = std::hypot(dirs[k][0], dirs[k][1]);
        if (len < kTiny)
            continue;
        Vec2 normal{-dirs[k][1] / len, dirs[k][0] / len};
        if ((mean[0] - centres[k][0]) * normal[0] + (mean[1] - centres[k][1]) * normal[1] < 0)
            normal = {-normal[0], -normal[1]};
        sum[0] += centres[k][0] + r0 * normal[0];
        sum[1] += centres[k][1] + r0 * normal[1];
        ++used;
    }
    if (used > 0)
        starts.push_back({sum[0] / static_cast<double>(used), sum[1] / static_cast<double>(used)});
    if (const auto circle = fit_circle(centres))
        starts.push_back(circle->center);

    const AxisFrame frame{f, a0};

    // The torus from one start, when it survives. The tube circle is fitted to
    // the points fit_circle would keep of the whole list, so only those are
    // carried into the half-plane.
    const std::size_t stride = circle_fit_stride(fitted.size());
    const auto from_start = [&](const Vec2& start) -> std::optional<Candidate> {
        std::vector<Vec2> half_plane;
        half_plane.reserve(fitted.size() / stride + 1);
        for (std::size_t i = 0; i < fitted.size(); i += stride) {
            const Vec3 local = frame(fitted[i]);
            half_plane.push_back({std::hypot(local[0] - start[0], local[1] - start[1]), local[2]});
        }
        const auto tube = fit_circle(half_plane);
        if (!tube)
            return std::nullopt;
        std::array<double, 5> q{start[0], start[1], tube->center[1], tube->center[0], tube->r};
        fit_about_axis(fitted, frame, q);
        Candidate c{step::add(step::add(step::scale(f.e1, q[0]), step::scale(f.e2, q[1])), step::scale(a0, q[2])), a0,
                    q[3], std::fabs(q[4]), 0};
        if (!acceptable(c, inner))
            return std::nullopt;
        c.max_dev = deviation(c.center, c.axis, c.major, c.minor);

        Vec3 rc = c.center, ra = c.axis;
        const auto refined = refine_axis(fitted, rc, ra, c.major, c.minor);
        Candidate r{refined.center, refined.axis, refined.major, refined.minor, 0};
        if (acceptable(r, inner) && r.minor > 0) {
            r.max_dev = deviation(r.center, r.axis, r.major, r.minor);
            if (r.max_dev < c.max_dev)
                c = r;
        }

        const auto agrees = radius_agrees(rounds, c, inner);
        if (!agrees || !*agrees)
            return std::nullopt;
        return c;
    };
    // The starts are independent and read the points alone: on a large group
    // they run side by side. The survivors are then compared in start order.
    std::vector<std::optional<Candidate>> found;
    if (starts.size() > 1 && points >= kSideBySidePoints)
        found = parallel_map(starts.size(), [&](std::uint64_t i) { return from_start(starts[i]); });
    else
        for (const Vec2& start : starts)
            found.push_back(from_start(start));
    std::optional<Candidate> best;
    for (const std::optional<Candidate>& c : found)
        if (c && (!best || c->max_dev < best->max_dev))
            best = c;
    if (!best)
        return std::nullopt;
    return RoundTorusFit{best->center, best->axis, best->major, best->minor, best->max_dev, turn,
                         sweep_of(rounds, best->center, best->axis)};
}

double sphere_residual_median(std::span<const Vec3> points, const Vec3& center, double r) {
    std::vector<double> values;
    values.reserve(points.size());
    for (const Vec3& p : points)
        values.push_back(std::fabs(step::norm(step::sub(p, center)) - r));
    return median_of(std::move(values));
}

double torus_residual_median(std::span<const Vec3> points, const Vec3& center, const Vec3& axis, double major,
                             double minor) {
    std::vector<double> values;
    values.reserve(points.size());
    for (const Vec3& p : points) {
        const Vec3 d = step::sub(p, center);
        const double h = step::dot(axis, d);
        const double radial = step::norm(step::sub(d, step::scale(axis, h)));
        values.push_back(std::fabs(std::sqrt(h * h + (radial - major) * (radial - major)) - minor));
    }
    return median_of(std::move(values));
}

}  // namespace qel::facet
