// Private to the fits: Gaussian elimination with partial pivoting on a fixed-size
// augmented matrix (N coefficients and the right-hand value per row).
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <utility>

namespace qel::facet {

template <std::size_t N>
using Augmented = std::array<std::array<double, N + 1>, N>;

// The augmented matrix of a square system.
template <std::size_t N>
Augmented<N> augment(const std::array<std::array<double, N>, N>& a, const std::array<double, N>& b) {
    Augmented<N> m{};
    for (std::size_t i = 0; i < N; ++i) {
        for (std::size_t j = 0; j < N; ++j)
            m[i][j] = a[i][j];
        m[i][N] = b[i];
    }
    return m;
}

// Adds one residual's row to the Gauss-Newton normal equations
// (J^T J) step = -(J^T r), kept as an augmented matrix. Only the upper
// triangle of J^T J is summed: `solve_normal` fills in the lower one.
template <std::size_t N>
void add_normal_row(Augmented<N>& m, const std::array<double, N>& jac, double residual) {
    for (std::size_t i = 0; i < N; ++i) {
        for (std::size_t j = i; j < N; ++j)
            m[i][j] += jac[i] * jac[j];
        m[i][N] -= jac[i] * residual;
    }
}

// Nothing as soon as the largest available pivot is below 1e-12 in magnitude
// (or not a number); on equal magnitudes the upper row is the pivot.
template <std::size_t N>
std::optional<std::array<double, N>> eliminate(Augmented<N> m) {
    for (std::size_t k = 0; k < N; ++k) {
        std::size_t pivot = k;
        double best = std::fabs(m[k][k]);
        for (std::size_t i = k + 1; i < N; ++i) {
            const double v = std::fabs(m[i][k]);
            if (v > best) {
                best = v;
                pivot = i;
            }
        }
        if (!(best >= 1e-12))
            return std::nullopt;
        std::swap(m[pivot], m[k]);
        for (std::size_t i = k + 1; i < N; ++i) {
            const double f = m[i][k] / m[k][k];
            for (std::size_t j = k; j <= N; ++j)
                m[i][j] -= f * m[k][j];
        }
    }
    std::array<double, N> x{};
    for (std::size_t i = N; i-- > 0;) {
        double sum = m[i][N];
        for (std::size_t j = i + 1; j < N; ++j)
            sum -= m[i][j] * x[j];
        x[i] = sum / m[i][i];
    }
    return x;
}

// Solves normal equations summed by `add_normal_row` from a zero matrix. Each
// entry below the diagonal is the same sum of the same products in the same
// order as its mirror above it, so copying the mirror gives the full matrix
// bit for bit, at about half the cost of summing both triangles.
template <std::size_t N>
std::optional<std::array<double, N>> solve_normal(Augmented<N> m) {
    for (std::size_t i = 1; i < N; ++i)
        for (std::size_t j = 0; j < i; ++j)
            m[i][j] = m[j][i];
    return eliminate<N>(m);
}

}  // namespace qel::facet
