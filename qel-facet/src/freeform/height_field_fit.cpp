// Height-field fit. Points are mapped to plane coordinates (a, b) and a height
// along the normal; the rectangle is their box grown by 2 % on every side. For
// each grid size the normal equations of the weighted least squares are built
// in banded form (each point touches 16 control values), a second-difference
// smoothing of weight 1e-6 x points / controls and a ridge of 1e-12 keep them
// positive definite, and a banded Cholesky solve gives the control heights.
// The field is kept when every point lies within its tolerance and every rim
// point lies over the patch within 4 x tol.
#include "qel/facet/freeform/height_field_fit.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "qel/core/env.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/step/bspline.hpp"
#include "qel/step/surface_eval.hpp"

namespace qel::facet {

using namespace qel::step;

namespace {

constexpr std::size_t kGrids[] = {4, 6, 8, 12, 16, 24, 32};  // control values per side, coarse first
constexpr double kVertexWeight = 100;  // a region vertex counts a hundred samples
constexpr double kSmooth = 1e-6;       // smoothing weight per point and control value
constexpr double kRidge = 1e-12;       // added to every diagonal entry
constexpr double kGrowth = 0.02;       // the rectangle's margin, as a share of its extent
constexpr double kThin = 1e-9;         // a narrower extent gives no field

struct Local {
    double s = 0;
    double t = 0;
    double h = 0;
};

// λ c cᵀ with c = (1, -2, 1) on the variables k0, k1, k2 (ascending).
void add_second_difference(std::vector<double>& band, std::size_t w, std::size_t k0, std::size_t k1, std::size_t k2,
                           double lambda) {
    auto at = [&](std::size_t r, std::size_t c) -> double& { return band[r * w + (r - c)]; };
    at(k0, k0) += lambda;
    at(k1, k1) += 4 * lambda;
    at(k2, k2) += lambda;
    at(k1, k0) -= 2 * lambda;
    at(k2, k1) -= 2 * lambda;
    at(k2, k0) += lambda;
}

// `band` is scratch space, reused from grid to grid so that the larger grids do
// not each fetch fresh memory.
HeightField solve_grid(const std::vector<Local>& pts, std::size_t n_vertices, std::size_t n, const Vec3& origin,
                       const FieldFrame& frame, const Vec2& u, const Vec2& v, std::vector<double>& band) {
    const std::size_t N = n * n;
    const std::size_t p = 3 * n + 3;
    const std::size_t w = p + 1;
    band.assign(N * w, 0.0);
    std::vector<double> rhs(N, 0.0);
    std::array<double, 16> beta{};
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const double weight = i < n_vertices ? kVertexWeight : 1.0;
        const BsplineBasis bs = bspline_basis(pts[i].s, n);
        const BsplineBasis bt = bspline_basis(pts[i].t, n);
        for (std::size_t a = 0; a < 4; ++a)
            for (std::size_t b = 0; b < 4; ++b) beta[a * 4 + b] = bs.w[a] * bt.w[b];
        // The point touches the 4 x 4 control values from `first` on; control (a, b)
        // is variable first + a n + b. Each pair of them meets one band entry, so the
        // order of the pairs within a point does not change any sum: only the pairs
        // with (ay, by) <= (ax, bx) are visited, those of the lower triangle.
        const std::size_t first = bs.first * n + bt.first;
        for (std::size_t ax = 0; ax < 4; ++ax)
            for (std::size_t bx = 0; bx < 4; ++bx) {
                const std::size_t kx = first + ax * n + bx;
                const double wb = weight * beta[ax * 4 + bx];
                rhs[kx] += wb * pts[i].h;
                double* row = band.data() + kx * w;  // row[kx - ky] is entry (kx, ky)
                for (std::size_t ay = 0; ay < ax; ++ay)
                    for (std::size_t by = 0; by < 4; ++by) row[(ax - ay) * n + bx - by] += wb * beta[ay * 4 + by];
                for (std::size_t by = 0; by <= bx; ++by) row[bx - by] += wb * beta[ax * 4 + by];
            }
    }
    const double lambda = kSmooth * static_cast<double>(pts.size()) / static_cast<double>(N);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            if (i + 2 < n) add_second_difference(band, w, i * n + j, (i + 1) * n + j, (i + 2) * n + j, lambda);
            if (j + 2 < n) add_second_difference(band, w, i * n + j, i * n + j + 1, i * n + j + 2, lambda);
        }
    for (std::size_t r = 0; r < N; ++r) band[r * w] += kRidge;
    HeightField hf;
    hf.h = solve_banded(band, std::move(rhs), N, p);
    hf.origin = origin;
    hf.x = frame.x;
    hf.y = frame.y;
    hf.u = u;
    hf.v = v;
    hf.nu = static_cast<std::uint32_t>(n);
    hf.nv = static_cast<std::uint32_t>(n);
    return hf;
}

}  // namespace

FieldFrame field_frame(const Vec3& n) {
    const Vec3 e = std::fabs(n[0]) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    const Vec3 c = cross(n, e);
    const double len = norm(c);
    FieldFrame f;
    f.x = len == 0 ? Vec3{0, 0, 0} : divide(c, len);
    f.y = cross(n, f.x);
    return f;
}

std::vector<double> solve_banded(std::vector<double>& band, std::vector<double> rhs, std::size_t n, std::size_t p) {
    const std::size_t w = p + 1;
    auto L = [&](std::size_t r, std::size_t c) -> double& { return band[r * w + (r - c)]; };
    auto first = [&](std::size_t r) { return r > p ? r - p : 0; };
    for (std::size_t i = 0; i < n; ++i) {
        double d = L(i, i);
        for (std::size_t k = first(i); k < i; ++k) d -= L(i, k) * L(i, k);
        L(i, i) = std::sqrt(std::max(d, 1e-300));
        const std::size_t hi = std::min(n - 1, i + p);
        // Column i below the diagonal, four rows at a time: each row keeps its
        // own sum in ascending k, so the factor is the same to the last bit as
        // row by row, but the four rows share one pass over row i.
        std::size_t j = i + 1;
        for (; j + 3 <= hi; j += 4) {
            double s[4];
            const std::size_t common = first(j + 3);
            for (std::size_t m = 0; m < 4; ++m) {
                s[m] = L(j + m, i);
                for (std::size_t k = first(j + m); k < common && k < i; ++k) s[m] -= L(j + m, k) * L(i, k);
            }
            const double* b = band.data();
            const std::size_t bi = i * w + i, b0 = j * w + j, b1 = b0 + w + 1, b2 = b1 + w + 1, b3 = b2 + w + 1;
            for (std::size_t k = common; k < i; ++k) {
                const double x = b[bi - k];
                s[0] -= b[b0 - k] * x;
                s[1] -= b[b1 - k] * x;
                s[2] -= b[b2 - k] * x;
                s[3] -= b[b3 - k] * x;
            }
            for (std::size_t m = 0; m < 4; ++m) L(j + m, i) = s[m] / L(i, i);
        }
        for (; j <= hi; ++j) {
            double s = L(j, i);
            for (std::size_t k = first(j); k < i; ++k) s -= L(j, k) * L(i, k);
            L(j, i) = s / L(i, i);
        }
    }
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t lo = j > p ? j - p : 0;
        double s = rhs[j];
        for (std::size_t k = lo; k < j; ++k) s -= L(j, k) * rhs[k];
        rhs[j] = s / L(j, j);
    }
    for (std::size_t j = n; j-- > 0;) {
        const std::size_t hi = std::min(n - 1, j + p);
        double s = rhs[j];
        for (std::size_t k = j + 1; k <= hi; ++k) s -= L(k, j) * rhs[k];
        rhs[j] = s / L(j, j);
    }
    return rhs;
}

std::optional<Surface> fit_height_field(const std::vector<Vec3>& points, const std::vector<double>& tolerances,
                                        std::size_t n_vertices, const std::vector<Vec3>& rim_points,
                                        const Vec3& normal, const Vec3& origin, double tol) {
    const FieldFrame frame = field_frame(normal);
    std::vector<Local> local;
    local.reserve(points.size());
    constexpr double big = std::numeric_limits<double>::max();
    double a_min = big, a_max = -big, b_min = big, b_max = -big;
    for (const Vec3& q : points) {
        const Vec3 d = sub(q, origin);
        const double a = dot(d, frame.x);
        const double b = dot(d, frame.y);
        local.push_back({a, b, dot(d, normal)});
        a_min = std::min(a_min, a);
        a_max = std::max(a_max, a);
        b_min = std::min(b_min, b);
        b_max = std::max(b_max, b);
    }
    const double da = a_max - a_min;
    const double db = b_max - b_min;
    if (!(da >= kThin) || !(db >= kThin)) return std::nullopt;
    const Vec2 u{a_min - kGrowth * da, (1 + 2 * kGrowth) * da};
    const Vec2 v{b_min - kGrowth * db, (1 + 2 * kGrowth) * db};
    for (Local& l : local) {
        l.s = (l.s - u[0]) / u[1];
        l.t = (l.t - v[0]) / v[1];
    }
    const std::size_t tested = std::min(tolerances.size(), local.size());
    const std::size_t finest = kGrids[std::size(kGrids) - 1];
    // The band of the finest grid is most of a megabyte; one scratch per thread
    // spares every fit fetching and touching fresh pages.
    thread_local std::vector<double> band;
    band.reserve(finest * finest * (3 * finest + 4));
    for (const std::size_t n : kGrids) {
        HeightField hf = solve_grid(local, n_vertices, n, origin, frame, u, v, band);
        bool ok = true;
        for (std::size_t i = 0; i < tested && ok; ++i)
            ok = std::fabs(heightfield_height(hf, local[i].s, local[i].t) - local[i].h) <= tolerances[i];
        for (std::size_t i = 0; i < rim_points.size() && ok; ++i) {
            const Vec3 d = sub(rim_points[i], origin);
            const double s = (dot(d, frame.x) - u[0]) / u[1];
            const double t = (dot(d, frame.y) - v[0]) / v[1];
            ok = s >= 0 && s <= 1 && t >= 0 && t <= 1 &&
                 std::fabs(heightfield_height(hf, s, t) - dot(d, normal)) <= 4 * tol;
        }
        if (ok) return Surface{std::move(hf)};
        if (n == 32 && switch_on("QF_TRACE")) {
            double worst_vertex = 0;
            double worst_sample = -std::numeric_limits<double>::infinity();
            for (std::size_t i = 0; i < local.size(); ++i) {
                const double off = std::fabs(heightfield_height(hf, local[i].s, local[i].t) - local[i].h);
                if (i < n_vertices) worst_vertex = std::max(worst_vertex, off);
                else if (i < tested) worst_sample = std::max(worst_sample, off - tolerances[i]);
            }
            trace_out("height field miss: verts " + std::to_string(n_vertices) + " samples " +
                      std::to_string(points.size() - std::min(n_vertices, points.size())) + " extent " +
                      fixed_text(u[1] * 10, 2) + "x" + fixed_text(v[1] * 10, 2) + " mm worst vertex " +
                      fixed_text(worst_vertex * 10, 4) + " mm, worst sample over its tolerance " +
                      fixed_text(worst_sample * 10, 4) + " mm");
        }
    }
    return std::nullopt;
}

}  // namespace qel::facet
