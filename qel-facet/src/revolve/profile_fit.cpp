// The circle of a round in a profile: points pull the circle through them,
// lines (weighted so that a few lines count against many points) pull it to
// touch them. The radius is then snapped to the coarsest round value that the
// check points still accept.
#include "qel/facet/revolve/profile_fit.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "qel/core/numerics.hpp"
#include "qel/facet/geometry/linalg.hpp"

namespace qel::facet {

using step::Vec2;

namespace {

constexpr int kMaxSteps = 20;                // Gauss-Newton steps of fit_profile_lsq
constexpr double kProfileStepDone = 1e-7;          // a step below this times |r| ends the fit
constexpr std::array kRadiusSteps{0.1, 0.05, 0.025, 0.01, 0.005};  // snapping steps, coarsest first
constexpr double kSnapReach = 0.2;           // a snapped radius stays within this share of the free one

std::vector<double> residuals(std::span<const Vec2> points, std::span<const Line2d> lines, const Circle2& c,
                              double w) {
    std::vector<double> out;
    out.reserve(points.size() + lines.size());
    for (const Vec2& q : points) out.push_back(std::hypot(q[0] - c.center[0], q[1] - c.center[1]) - c.r);
    for (const Line2d& l : lines) {
        const double dist = std::fabs(l.d[1] * (c.center[0] - l.p[0]) - (c.center[1] - l.p[1]) * l.d[0]);
        out.push_back((dist - c.r) * w);
    }
    return out;
}

double& unknown(Circle2& c, std::size_t j) { return j < 2 ? c.center[j] : c.r; }

}  // namespace

Circle2 fit_profile_lsq(std::span<const Vec2> points, const Circle2& start, std::span<const Line2d> lines,
                        ProfileFitMode mode) {
    const double w = points.empty() ? 0.0 : 10 * std::sqrt(static_cast<double>(points.size()));
    const double h = std::max(start.r, 0.001) * 1e-7;
    const std::size_t n = mode == ProfileFitMode::centre_and_radius ? 3 : 2;

    Circle2 c = start;
    for (int step = 0; step < kMaxSteps; ++step) {
        const std::vector<double> res = residuals(points, lines, c, w);
        std::vector<std::vector<double>> jac(n);
        for (std::size_t j = 0; j < n; ++j) {
            Circle2 moved = c;
            unknown(moved, j) += h;
            jac[j] = residuals(points, lines, moved, w);
            for (std::size_t k = 0; k < res.size(); ++k) jac[j][k] = (jac[j][k] - res[k]) / h;
        }
        std::vector<std::vector<double>> m(n, std::vector<double>(n, 0.0));
        std::vector<double> b(n, 0.0);
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < n; ++j)
                for (std::size_t k = 0; k < res.size(); ++k) m[i][j] += jac[i][k] * jac[j][k];
            for (std::size_t k = 0; k < res.size(); ++k) b[i] -= jac[i][k] * res[k];
        }
        const auto d = solve_dense(m, b, n);
        if (!d) return c;
        double largest = 0;
        for (std::size_t j = 0; j < n; ++j) {
            unknown(c, j) += (*d)[j];
            largest = std::max(largest, std::fabs((*d)[j]));
        }
        if (largest < kProfileStepDone * std::fabs(c.r)) return c;
    }
    return c;
}

std::vector<double> round_radius_trials(double free_r) {
    std::vector<double> out;
    for (const double step : kRadiusSteps) {
        const double rs = round_half_away(free_r / step) * step;
        if (rs > 0 && std::fabs(rs - free_r) <= kSnapReach * free_r) out.push_back(rs);
    }
    return out;
}

SnappedCircle fit_round_circle(const RoundCircleInput& in, std::span<const Line2d> lines) {
    SnappedCircle out;
    out.free = lines.empty() ? in.start
                             : fit_profile_lsq(in.fit_points, in.start, lines, ProfileFitMode::centre_and_radius);
    for (const double rs : round_radius_trials(out.free.r)) {
        const Circle2 c =
            fit_profile_lsq(in.fit_points, Circle2{out.free.center, rs}, lines, ProfileFitMode::centre_only);
        double dev = 0;
        for (const Vec2& q : in.check_points)
            dev = std::max(dev, std::fabs(std::hypot(q[0] - c.center[0], q[1] - c.center[1]) - rs));
        if (dev <= in.tol) {
            out.snapped = true;
            out.snap = Circle2{c.center, rs};
            return out;
        }
    }
    return out;
}

}  // namespace qel::facet
