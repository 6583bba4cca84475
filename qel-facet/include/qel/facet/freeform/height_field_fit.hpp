// The fitting engine of every free-form patch: a bicubic B-spline height over a
// rectangle of a plane, least squares over points with a light smoothing, tried
// on square control grids from coarse to fine.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "qel/step/geometry.hpp"

namespace qel::facet {

// The HeightField over the plane through `origin` across the unit `normal` that
// meets every point within its tolerance (only as many points are tested as
// there are tolerances) and carries every rim point over the patch within
// 4 x tol. The first `n_vertices` points weigh 100, the others 1. Grids of 4, 6,
// 8, 12, 16, 24 and 32 control values per side are tried in turn; the first that
// passes is the result. Nothing for points without extent across the plane or
// when every grid misses (then, with QF_TRACE set, one "height field miss" line).
std::optional<step::Surface> fit_height_field(const std::vector<step::Vec3>& points,
                                              const std::vector<double>& tolerances, std::size_t n_vertices,
                                              const std::vector<step::Vec3>& rim_points, const step::Vec3& normal,
                                              const step::Vec3& origin, double tol);

// Solves A x = rhs for a symmetric positive matrix of order n whose entries
// vanish more than p places from the diagonal. `band` holds the lower band row
// by row, p + 1 values per row (A[k][k - d] at k (p + 1) + d) and is overwritten
// by the Cholesky factor. A non-positive pivot is replaced by sqrt(1e-300).
std::vector<double> solve_banded(std::vector<double>& band, std::vector<double> rhs, std::size_t n, std::size_t p);

// x and y of the plane frame of a unit normal n (x = 0 when n is parallel to
// the auxiliary axis), with x × y = n.
struct FieldFrame {
    step::Vec3 x{};
    step::Vec3 y{};
};
FieldFrame field_frame(const step::Vec3& n);

}  // namespace qel::facet
