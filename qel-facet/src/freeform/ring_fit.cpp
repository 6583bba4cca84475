// ring_fit: the height-field fit's least squares (same weights, smoothing and
// ridge) on a grid that wraps round the ring in its first direction. The ring
// index is numbered zig-zag (0, 2, 4, ..., 5, 3, 1) so that cyclic neighbours
// stay within two places and the normal equations stay banded.
#include "qel/facet/freeform/ring_fit.hpp"

#include <algorithm>
#include <cstdlib>

#include "qel/facet/freeform/height_field_fit.hpp"
#include "qel/step/bspline.hpp"

namespace qel::facet {
namespace {

constexpr double kVertexWeight = 100;  // a vertex counts a hundred samples
constexpr double kSmooth = 1e-6;       // smoothing weight per sample and control value
constexpr double kRidge = 1e-12;       // added to every diagonal entry

struct Band {
    std::vector<double> values;
    std::size_t w = 0;
    // Adds x to the symmetric entry (r, c), kept as the lower one.
    void add(std::size_t r, std::size_t c, double x) {
        if (c > r) std::swap(r, c);
        values[r * w + (r - c)] += x;
    }
};

}  // namespace

std::vector<double> ring_fit(const std::vector<RingSample>& samples, std::size_t n_vertices, std::size_t nu,
                             std::size_t nv) {
    if (nu == 0 || nv == 0) return {};
    const std::size_t d = nu - nu / 2;
    std::vector<std::size_t> pos(nu);
    for (std::size_t i = 0; i < nu; ++i) pos[i] = i < d ? 2 * i : 2 * (nu - 1 - i) + 1;
    std::size_t reach = 0;
    for (std::size_t k = 0; k < nu; ++k)
        for (std::size_t delta = 1; delta <= 3; ++delta) {
            const std::size_t a = pos[k], b = pos[(k + delta) % nu];
            reach = std::max(reach, a > b ? a - b : b - a);
        }
    const std::size_t N = nu * nv;
    const std::size_t p = reach * nv + 3;
    Band band{std::vector<double>(N * (p + 1), 0.0), p + 1};
    std::vector<double> rhs(N, 0.0);
    const auto var = [&](std::size_t i, std::size_t j) { return pos[i] * nv + j; };

    for (std::size_t n = 0; n < samples.size(); ++n) {
        const auto& [s, t, value] = samples[n];
        const double weight = n < n_vertices ? kVertexWeight : 1.0;
        const step::PeriodicBasis ps = step::periodic_bspline_basis(s, nu);
        const step::BsplineBasis bt = step::bspline_basis(t, nv);
        std::array<std::size_t, 16> k{};
        std::array<double, 16> beta{};
        for (std::size_t a = 0; a < 4; ++a)
            for (std::size_t b = 0; b < 4; ++b) {
                k[a * 4 + b] = var(ps.index[a] % nu, bt.first + b);
                beta[a * 4 + b] = ps.w[a] * bt.w[b];
            }
        for (std::size_t x = 0; x < 16; ++x) {
            rhs[k[x]] += weight * beta[x] * value;
            for (std::size_t y = 0; y < 16; ++y)
                if (k[y] <= k[x]) band.values[k[x] * band.w + (k[x] - k[y])] += weight * beta[x] * beta[y];
        }
    }
    const double lambda = kSmooth * static_cast<double>(samples.size()) / static_cast<double>(N);
    const auto second_difference = [&](std::size_t k0, std::size_t k1, std::size_t k2) {
        const std::array<std::size_t, 3> ks{k0, k1, k2};
        const std::array<double, 3> c{1, -2, 1};
        for (std::size_t x = 0; x < 3; ++x)
            for (std::size_t y = 0; y <= x; ++y) band.add(ks[x], ks[y], lambda * c[x] * c[y]);
    };
    for (std::size_t i = 0; i < nu; ++i)
        for (std::size_t j = 0; j < nv; ++j) {
            second_difference(var(i, j), var((i + 1) % nu, j), var((i + 2) % nu, j));
            if (j + 2 < nv) second_difference(var(i, j), var(i, j + 1), var(i, j + 2));
        }
    for (std::size_t r = 0; r < N; ++r) band.values[r * band.w] += kRidge;
    const std::vector<double> x = solve_banded(band.values, std::move(rhs), N, p);
    std::vector<double> out;
    out.reserve(N);
    for (std::size_t i = 0; i < nu; ++i)
        for (std::size_t j = 0; j < nv; ++j) out.push_back(x[var(i, j)]);
    return out;
}

}  // namespace qel::facet
