// Private to the spine fits: Gaussian elimination with partial pivoting on a
// dense row-major n x n matrix with C right-hand values per row. The pivot is
// the row at or below the diagonal with the largest magnitude in the column,
// the later row on ties; a pivot below `min_pivot` (or not a number) means no
// solution.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace qel::facet {

template <std::size_t C>
std::optional<std::vector<std::array<double, C>>> solve_dense_rows(std::vector<double> a, std::size_t n,
                                                                   std::vector<std::array<double, C>> b,
                                                                   double min_pivot) {
    for (std::size_t col = 0; col < n; ++col) {
        std::size_t pivot = col;
        for (std::size_t r = col + 1; r < n; ++r)
            if (std::fabs(a[r * n + col]) >= std::fabs(a[pivot * n + col])) pivot = r;
        if (!(std::fabs(a[pivot * n + col]) >= min_pivot)) return std::nullopt;
        if (pivot != col) {
            for (std::size_t c = 0; c < n; ++c) std::swap(a[pivot * n + c], a[col * n + c]);
            std::swap(b[pivot], b[col]);
        }
        const double* prow = &a[col * n];
        for (std::size_t r = col + 1; r < n; ++r) {
            double* row = &a[r * n];
            const double f = row[col] / prow[col];
            if (f == 0.0) continue;
            for (std::size_t c = col; c < n; ++c) row[c] -= f * prow[c];
            for (std::size_t k = 0; k < C; ++k) b[r][k] -= f * b[col][k];
        }
    }
    std::vector<std::array<double, C>> x(n);
    for (std::size_t i = n; i-- > 0;) {
        std::array<double, C> acc = b[i];
        for (std::size_t j = i + 1; j < n; ++j)
            for (std::size_t k = 0; k < C; ++k) acc[k] -= a[i * n + j] * x[j][k];
        for (std::size_t k = 0; k < C; ++k) x[i][k] = acc[k] / a[i * n + i];
    }
    return x;
}

}  // namespace qel::facet
