// Small dense linear algebra shared by the fits: Gaussian elimination with
// partial pivoting (a pivot below 1e-12 means no solution) and the symmetric
// 3x3 eigen decomposition by cyclic Jacobi rotations, and the frame of an axis.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "qel/step/geometry.hpp"

namespace qel::facet {

using Mat3 = std::array<std::array<double, 3>, 3>;
using Mat4 = std::array<std::array<double, 4>, 4>;

std::optional<std::array<double, 3>> solve3(const Mat3& a, const std::array<double, 3>& b);
std::optional<std::array<double, 4>> solve4(const Mat4& a, const std::array<double, 4>& b);

// n equations in n unknowns, 2 <= n <= 5; each row holds at least n values (the
// first n are used). Fewer rows or right-hand values than n, a shorter row or an
// n outside [2, 5] is an internal fault.
std::optional<std::vector<double>> solve_dense(const std::vector<std::vector<double>>& rows,
                                               const std::vector<double>& rhs, std::size_t n);

// Eigenvalues ascending (equal values keep their diagonal order) and unit
// eigenvectors in the same order (zero when a column degenerates).
struct Eigen3 {
    std::array<double, 3> values{};
    std::array<step::Vec3, 3> vectors{};
};
Eigen3 jacobi_eigen(const Mat3& a);

// The frame of a unit axis: u = normalize(e x axis), e the coordinate axis
// least along `axis`, and v = axis x u.
void axis_frame(const step::Vec3& axis, step::Vec3& u, step::Vec3& v);

}  // namespace qel::facet
