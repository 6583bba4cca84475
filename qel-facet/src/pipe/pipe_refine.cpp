// Pipe refinement. The variables are the x, then y, then z coordinates of the k
// poles, then the radius: 3k + 1 in all. Each outer step builds the normal
// equations once, with the points' spine parameters held fixed; rejected trial
// steps only raise the damping and solve again. The fit never leaves a state
// worse than the last accepted one.
#include "qel/facet/pipe/pipe_refine.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>

#include "pipe/dense_solve.hpp"
#include "qel/core/numerics.hpp"
#include "qel/step/bspline.hpp"
#include "qel/step/surface_eval.hpp"

namespace qel::facet {

using namespace qel::step;

namespace {

constexpr double kRefineBend = 1e-4;            // bending penalty per point and pole
constexpr double kLambdaStart = 0.001;    // first damping factor
constexpr double kLambdaMin = 1e-9;       // damping never falls below this
constexpr double kLambdaMax = 1e6;        // damping beyond this gives up
constexpr double kMinTrialPivot = 1e-300;      // a smaller pivot rejects the trial step
constexpr int kOuterSteps = 25;             // outer steps
// A fit that may give up stops once an accepted step lowers the objective by
// less than 2 % while some residual is still over 4 tol: it has settled in a
// minimum far from the points, and the steps left would not bring it within tol.
constexpr double kStalledRatio = 0.98;
constexpr double kStalledWorst = 4;

// Largest |res|, 0 for no rows; NaN spreads.
double worst_of(std::span<const PipeResidual> rows) {
    double worst = 0;
    for (const PipeResidual& row : rows) {
        const double a = std::fabs(row.res);
        if (std::isnan(a)) return a;
        worst = std::max(worst, a);
    }
    return worst;
}

}  // namespace

std::optional<std::vector<PipeResidual>> pipe_residuals(std::span<const Vec3> poles, double r, const Vec3& ref_dir,
                                                        bool upright, std::span<const Vec3> points) {
    Pipe pipe;
    pipe.spine.assign(poles.begin(), poles.end());
    pipe.r = r;
    pipe.ref_dir = ref_dir;
    pipe.upright = upright;
    pipe.phi = {-std::numbers::pi, std::numbers::pi};
    // A pipe gives every point its parameters.
    const std::vector<Vec2> uvs = pipe_uvs(pipe, points);
    std::vector<PipeResidual> rows;
    rows.reserve(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Vec3& p = points[i];
        const Vec3 s = bspline_point(poles, uvs[i][1]);
        const Vec3 off = sub(p, s);
        const double d = norm(off);
        rows.push_back({uvs[i][1], scale(off, 1.0 / d), d - r});
    }
    return rows;
}

double pipe_objective(double w, std::span<const Vec3> poles, std::span<const PipeResidual> rows) {
    double f = 0;
    for (const PipeResidual& row : rows) f += row.res * row.res;
    double bend = 0;
    for (std::size_t i = 0; i + 2 < poles.size(); ++i) {
        const Vec3 d = add(sub(poles[i], scale(poles[i + 1], 2)), poles[i + 2]);
        bend += dot(d, d);
    }
    return f + w * bend;
}

RefinedSpine refine_spine(std::vector<Vec3> poles, double r, const Vec3& ref_dir, bool upright,
                          std::span<const Vec3> points, double tol, bool may_give_up) {
    std::optional<std::vector<PipeResidual>> rows = pipe_residuals(poles, r, ref_dir, upright, points);
    if (!rows) return {std::move(poles), r, kInf};

    const std::size_t k = poles.size();
    const std::size_t n = 3 * k + 1;
    const double w = static_cast<double>(points.size()) * kRefineBend / static_cast<double>(k);
    double f = pipe_objective(w, poles, *rows);
    double lambda = kLambdaStart;
    int steps = 0;
    constexpr std::array<double, 3> second{1, -2, 1};

    for (;;) {
        if (tol * 0.5 >= worst_of(*rows)) break;

        std::vector<double> a(n * n, 0.0);
        std::vector<double> g(n, 0.0);
        for (const PipeResidual& row : *rows) {
            const BsplineBasis basis = bspline_basis(row.v, k);
            std::array<std::size_t, 13> col{};
            std::array<double, 13> jac{};
            for (std::size_t x = 0; x < 4; ++x)
                for (std::size_t c = 0; c < 3; ++c) {
                    col[3 * x + c] = c * k + basis.first + x;
                    jac[3 * x + c] = -basis.w[x] * row.dir[c];
                }
            col[12] = 3 * k;
            jac[12] = -1;
            for (std::size_t x = 0; x < 13; ++x) {
                g[col[x]] += jac[x] * row.res;
                for (std::size_t y = 0; y < 13; ++y) a[col[x] * n + col[y]] += jac[x] * jac[y];
            }
        }
        ++steps;
        for (std::size_t c = 0; c < 3; ++c)
            for (std::size_t i = 0; i + 2 < k; ++i) {
                const double d = poles[i][c] - 2 * poles[i + 1][c] + poles[i + 2][c];
                for (std::size_t x = 0; x < 3; ++x) {
                    g[c * k + i + x] += w * second[x] * d;
                    for (std::size_t y = 0; y < 3; ++y)
                        a[(c * k + i + x) * n + c * k + i + y] += w * second[x] * second[y];
                }
            }

        bool give_up = false;
        bool stalled = false;
        for (;;) {
            std::vector<double> damped = a;
            for (std::size_t i = 0; i < n; ++i) damped[i * n + i] = a[i * n + i] * lambda + 1e-12 + a[i * n + i];
            std::vector<std::array<double, 1>> rhs(n);
            for (std::size_t i = 0; i < n; ++i) rhs[i][0] = -g[i];
            const auto delta = solve_dense_rows<1>(std::move(damped), n, std::move(rhs), kMinTrialPivot);
            if (delta) {
                std::vector<Vec3> trial = poles;
                for (std::size_t i = 0; i < k; ++i)
                    trial[i] = add(trial[i], {(*delta)[i][0], (*delta)[k + i][0], (*delta)[2 * k + i][0]});
                const double trial_r = r + (*delta)[3 * k][0];
                std::optional<std::vector<PipeResidual>> trial_rows =
                    pipe_residuals(trial, trial_r, ref_dir, upright, points);
                if (trial_rows) {
                    const double trial_f = pipe_objective(w, trial, *trial_rows);
                    if (f > trial_f) {
                        stalled = may_give_up && trial_f > kStalledRatio * f &&
                                  worst_of(*trial_rows) > kStalledWorst * tol;
                        poles = std::move(trial);
                        r = trial_r;
                        rows = std::move(trial_rows);
                        f = trial_f;
                        lambda = std::max(lambda / 3, kLambdaMin);
                        break;
                    }
                }
            }
            if (lambda * 4 > kLambdaMax) {
                give_up = true;
                break;
            }
            lambda *= 4;
        }
        if (give_up || stalled || steps == kOuterSteps) break;
    }
    const double worst = worst_of(*rows);
    return {std::move(poles), r, worst, steps};
}

std::optional<std::pair<Surface, double>> refine_pipe(const Surface& surface, std::span<const Vec3> points,
                                                      double tol) {
    const auto* pipe = std::get_if<Pipe>(&surface);
    if (!pipe) return std::nullopt;
    RefinedSpine fit = refine_spine(pipe->spine, pipe->r, pipe->ref_dir, pipe->upright, points, tol);
    if (!std::isfinite(fit.worst)) return std::nullopt;
    Pipe out;
    out.spine = std::move(fit.poles);
    out.r = fit.r;
    out.ref_dir = pipe->ref_dir;
    out.upright = pipe->upright;
    out.phi = pipe->phi;
    return std::pair<Surface, double>{Surface{std::move(out)}, fit.worst};
}

std::string points_json(std::span<const Vec3> points) {
    std::string out;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (i > 0) out += ',';
        out += '[';
        for (std::size_t c = 0; c < 3; ++c) {
            if (c > 0) out += ',';
            const double x = points[i][c];
            if (std::isnan(x)) {
                out += "NaN";
                continue;
            }
            char buf[400];
            const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
            out.append(buf, res.ptr);
        }
        out += ']';
    }
    return out;
}

}  // namespace qel::facet
