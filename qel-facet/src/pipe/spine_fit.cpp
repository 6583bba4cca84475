// Spine fit. The clusters, not the input points, carry the least squares: the
// normal equations are k x k whatever the point count. Parameters run over
// [0.05, 0.95] so that the spine reaches beyond both ends of the chain, and a
// turn of the chain lengthens the parameter by 2 r per radian so that poles
// gather where the spine bends.
#include "qel/facet/pipe/spine_fit.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "pipe/dense_solve.hpp"
#include "qel/facet/pipe/point_chains.hpp"
#include "qel/step/bspline.hpp"
#include "qel/step/surface_eval.hpp"

namespace qel::facet {

using namespace qel::step;

namespace {

constexpr double kBend = 1e-4;          // bending penalty per point and pole
constexpr double kMinPivot = 1e-12;     // smaller pivots make the fit singular
constexpr double kParamLo = 0.05;       // the chain's first cluster sits here on the spine
constexpr double kParamSpan = 0.9;      // ... and its last at kParamLo + kParamSpan
constexpr std::size_t kTangents = 64;   // tangent samples 0, 1/64, ..., 1
constexpr double kTangentStep = 1e-6;   // half the central-difference step
constexpr double kClear = 0.95;         // a reference direction keeps its tangents below this

// The angle between two successive steps; 0 when one has no length.
double turn(const Vec3& u, const Vec3& v) {
    const double lu = norm(u), lv = norm(v);
    if (!(lu > 0) || !(lv > 0)) return 0;
    return std::acos(std::clamp(dot(u, v) / (lu * lv), -1.0, 1.0));
}

Pipe probe_pipe(std::vector<Vec3> spine, double r) {
    Pipe p;
    p.spine = std::move(spine);
    p.r = r;
    p.ref_dir = {0, 0, 1};
    p.phi = {-std::numbers::pi, std::numbers::pi};
    return p;
}

}  // namespace

std::optional<std::vector<Vec3>> spline_lsq(std::span<const Vec3> points, std::span<const double> params,
                                            std::size_t k) {
    std::vector<double> a(k * k, 0.0);
    std::vector<std::array<double, 3>> b(k, {0, 0, 0});
    const std::size_t n = std::min(points.size(), params.size());
    for (std::size_t i = 0; i < n; ++i) {
        const BsplineBasis basis = bspline_basis(params[i], k);
        for (std::size_t x = 0; x < 4; ++x) {
            const std::size_t row = basis.first + x;
            for (std::size_t y = 0; y < 4; ++y) a[row * k + basis.first + y] += basis.w[x] * basis.w[y];
            for (std::size_t c = 0; c < 3; ++c) b[row][c] += basis.w[x] * points[i][c];
        }
    }
    const double w = static_cast<double>(points.size()) * kBend / static_cast<double>(k);
    constexpr std::array<double, 3> second{1, -2, 1};
    for (std::size_t i = 0; i + 2 < k; ++i)
        for (std::size_t x = 0; x < 3; ++x)
            for (std::size_t y = 0; y < 3; ++y) a[(i + x) * k + i + y] += w * second[x] * second[y];
    const auto solved = solve_dense_rows<3>(std::move(a), k, std::move(b), kMinPivot);
    if (!solved) return std::nullopt;
    return std::vector<Vec3>(solved->begin(), solved->end());
}

std::optional<std::vector<Vec3>> fit_spine(std::span<const Vec3> points, const std::vector<double>* weights,
                                           double r, std::size_t k) {
    const Clusters clusters = cluster_points(points, weights, r / 4);
    const std::vector<Vec3>& c = clusters.centres;
    const std::optional<ChainParameters> chain =
        chain_parameters(c, clusters.weights ? &*clusters.weights : nullptr);
    if (!chain) return std::nullopt;
    const std::vector<std::size_t> order = chain_order(chain->t);

    std::vector<double> arc(c.size(), 0.0);
    for (std::size_t j = 1; j < order.size(); ++j) {
        const Vec3 step = sub(c[order[j]], c[order[j - 1]]);
        double a = arc[order[j - 1]] + norm(step);
        if (j >= 2) a += 2 * r * turn(sub(c[order[j - 1]], c[order[j - 2]]), step);
        arc[order[j]] = a;
    }
    const double total = std::max(order.empty() ? 0.0 : arc[order.back()], 1e-300);
    std::vector<double> s(c.size());
    for (std::size_t i = 0; i < c.size(); ++i) s[i] = arc[i] / total * kParamSpan + kParamLo;

    std::optional<std::vector<Vec3>> spine = spline_lsq(c, s, k);
    for (int pass = 0; pass < 2 && spine; ++pass) {
        const Surface probe{probe_pipe(std::move(*spine), r)};
        for (std::size_t i = 0; i < c.size(); ++i) {
            const std::optional<Vec2> uv = pipe_uv(probe, c[i]);
            s[i] = uv ? (*uv)[1] : 0.0;
        }
        spine = spline_lsq(c, s, k);
    }
    return spine;
}

std::optional<Vec3> spine_ref_dir(std::span<const Vec3> spine) {
    std::array<Vec3, kTangents + 1> tangents{};
    for (std::size_t j = 0; j <= kTangents; ++j) {
        const double t = static_cast<double>(j) / static_cast<double>(kTangents);
        const Vec3 d = sub(bspline_point(spine, t + kTangentStep), bspline_point(spine, t - kTangentStep));
        const double len = norm(d);
        tangents[j] = len > 0 ? divide(d, len) : d;
    }
    constexpr double s = 0.7071067811865476;
    constexpr std::array<Vec3, 6> candidates{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {s, s, 0}, {s, 0, s}, {0, s, s}}};
    std::size_t best = 0;
    double best_score = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        double score = 0;
        for (const Vec3& t : tangents) score = std::max(score, std::fabs(dot(t, candidates[i])));
        if (i == 0 || score < best_score) {
            best = i;
            best_score = score;
        }
    }
    if (!(best_score < kClear)) return std::nullopt;
    return candidates[best];
}

}  // namespace qel::facet
