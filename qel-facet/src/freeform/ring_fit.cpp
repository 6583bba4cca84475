// ring_fit: the height-field fit's least squares (same weights, smoothing and
// ridge) on a grid whose first index wraps round a ring. Numbering the ring
// index in zig-zag order (0, 2, 4, ..., 5, 3, 1) keeps cyclic neighbours at
// most two places apart, so the normal equations stay banded instead of cyclic.
#include "qel/facet/freeform/ring_fit.hpp"

#include <algorithm>
#include <cstdlib>

#include "qel/facet/freeform/height_field_fit.hpp"
#include "qel/step/bspline.hpp"

namespace qel::facet {
namespace {

constexpr double kLeadingWeight = 100.0;  // weight of the leading (vertex) samples
constexpr double kRingSmooth = 1e-6;         // smoothing weight per sample and control value
constexpr double kRingRidge = 1e-12;         // added to every diagonal entry

std::size_t zigzag(std::size_t i, std::size_t nu) {
    const std::size_t d = nu - nu / 2;
    return i < d ? 2 * i : 2 * (nu - 1 - i) + 1;
}

}  // namespace

std::vector<double> ring_fit(const std::vector<RingSample>& samples, std::size_t n_vertices, std::size_t nu,
                             std::size_t nv) {
    if (nu == 0 || nv == 0) return {};
    const std::size_t N = nu * nv;
    std::size_t w = 0;
    for (std::size_t k = 0; k < nu; ++k)
        for (std::size_t d = 1; d <= 3; ++d) {
            const std::size_t a = zigzag(k, nu), b = zigzag((k + d) % nu, nu);
            w = std::max(w, a > b ? a - b : b - a);
        }
    const std::size_t p = w * nv + 3;
    const std::size_t row = p + 1;
    std::vector<double> band(N * row, 0.0);
    std::vector<double> rhs(N, 0.0);
    auto var = [&](std::size_t i, std::size_t j) { return zigzag(i, nu) * nv + j; };
    auto add = [&](std::size_t r, std::size_t c, double x) {
        if (c > r) std::swap(r, c);
        band[r * row + (r - c)] += x;
    };

    std::array<std::size_t, 16> k{};
    std::array<double, 16> beta{};
    for (std::size_t n = 0; n < samples.size(); ++n) {
        const auto& [s, t, value] = samples[n];
        const double weight = n < n_vertices ? kLeadingWeight : 1.0;
        const step::PeriodicBasis ring = step::periodic_bspline_basis(s, nu);
        const step::BsplineBasis across = step::bspline_basis(t, nv);
        for (std::size_t a = 0; a < 4; ++a)
            for (std::size_t b = 0; b < 4; ++b) {
                k[a * 4 + b] = var(ring.index[a], across.first + b);
                beta[a * 4 + b] = ring.w[a] * across.w[b];
            }
        for (std::size_t x = 0; x < 16; ++x) {
            rhs[k[x]] += weight * beta[x] * value;
            for (std::size_t y = 0; y < 16; ++y)
                if (k[y] <= k[x]) band[k[x] * row + (k[x] - k[y])] += weight * beta[x] * beta[y];
        }
    }
    const double lambda = kRingSmooth * static_cast<double>(samples.size()) / static_cast<double>(N);
    auto second_difference = [&](std::size_t k0, std::size_t k1, std::size_t k2) {
        const std::array<std::size_t, 3> v{k0, k1, k2};
        const std::array<double, 3> c{1, -2, 1};
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b <= a; ++b) {
                if (a == b) {
                    add(v[a], v[a], lambda * c[a] * c[a]);
                } else {
                    // both (a, b) and (b, a) land on one lower entry, or two when equal
                    add(v[a], v[b], lambda * c[a] * c[b] * (v[a] == v[b] ? 2 : 1));
                }
            }
    };
    for (std::size_t i = 0; i < nu; ++i)
        for (std::size_t j = 0; j < nv; ++j) {
            second_difference(var(i, j), var((i + 1) % nu, j), var((i + 2) % nu, j));
            if (j + 2 < nv) second_difference(var(i, j), var(i, j + 1), var(i, j + 2));
        }
    for (std::size_t r = 0; r < N; ++r) band[r * row] += kRingRidge;
    const std::vector<double> x = solve_banded(band, std::move(rhs), N, p);
    std::vector<double> out;
    out.reserve(N);
    for (std::size_t i = 0; i < nu; ++i)
        for (std::size_t j = 0; j < nv; ++j) out.push_back(x[var(i, j)]);
    return out;
}

}  // namespace qel::facet
