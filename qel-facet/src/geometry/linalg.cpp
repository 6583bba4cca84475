/*
 * Solves small dense systems, finds the eigenvectors of a symmetric 3 x 3 matrix and builds a
 * frame about an axis. The solvers copy their input into an augmented matrix and hand it to
 * `eliminate`, so they share its pivot bound and return nothing when a pivot falls below it.
 */
#include "qel/facet/geometry/linalg.hpp"

#include <cmath>

#include "qel/core/fault.hpp"
#include "elimination.hpp"

namespace qel::facet {

std::optional<std::array<double, 3>> solve3(const Mat3& a, const std::array<double, 3>& b) {
    return eliminate<3>(augment<3>(a, b));
}

std::optional<std::array<double, 4>> solve4(const Mat4& a, const std::array<double, 4>& b) {
    return eliminate<4>(augment<4>(a, b));
}

namespace {

template <std::size_t N>
std::optional<std::vector<double>> solve_fixed(const std::vector<std::vector<double>>& rows,
                                               const std::vector<double>& rhs) {
    Augmented<N> m;
    for (std::size_t i = 0; i < N; ++i) {
        const auto& row = at(rows, i);
        for (std::size_t j = 0; j < N; ++j)
            m[i][j] = at(row, j);
        m[i][N] = at(rhs, i);
    }
    const auto x = eliminate<N>(m);
    if (!x)
        return std::nullopt;
    return std::vector<double>(x->begin(), x->end());
}

}  // namespace

std::optional<std::vector<double>> solve_dense(const std::vector<std::vector<double>>& rows,
                                               const std::vector<double>& rhs, std::size_t n) {
    // The size must be known at compile time for `Augmented`, so the run-time `n` picks one of
    // four instances; any other size is a fault.
    switch (n) {
    case 2: return solve_fixed<2>(rows, rhs);
    case 3: return solve_fixed<3>(rows, rhs);
    case 4: return solve_fixed<4>(rows, rhs);
    case 5: return solve_fixed<5>(rows, rhs);
    default: fault("solve_dense with an unsupported size");
    }
}

// Jacobi rotations: each one zeroes an off-diagonal entry, and the sweeps repeat until what is
// left is negligible or 50 have run. `input` must be symmetric, since only the entries above the
// diagonal are tested. The same rotations gathered in `v` make its columns the eigenvectors.
Eigen3 jacobi_eigen(const Mat3& input) {
    Mat3 a = input;
    Mat3 v{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    constexpr std::array<std::array<int, 2>, 3> pairs{{{0, 1}, {0, 2}, {1, 2}}};
    for (int sweep = 0; sweep < 50; ++sweep) {
        if (std::fabs(a[0][1]) + std::fabs(a[0][2]) + std::fabs(a[1][2]) < 1e-15)
            break;
        for (const auto& [p, q] : pairs) {
            if (std::fabs(a[p][q]) < 1e-300)
                continue;
            const double theta = (a[q][q] - a[p][p]) / (2 * a[p][q]);
            const double sign = theta >= 0 ? 1.0 : -1.0;
            // The smaller of the two possible tangents, which keeps the turn within 45 degrees.
            // With 2 and 2 on the diagonal and 1 beside them, theta is 0, t is 1 and the diagonal
            // becomes 1 and 3. Counting a zero theta as positive matters here, as a sign of 0
            // would give no turn.
            const double t = sign / (std::fabs(theta) + std::sqrt(theta * theta + 1));
            const double c = 1 / std::sqrt(t * t + 1);
            const double s = t * c;
            auto rotate_columns = [&, p = p, q = q](Mat3& m) {
                for (int k = 0; k < 3; ++k) {
                    const double mkp = m[k][p], mkq = m[k][q];
                    m[k][p] = c * mkp - s * mkq;
                    m[k][q] = c * mkq + s * mkp;
                }
            };
            rotate_columns(a);
            // Rows follow columns so that `a` is turned from both sides and stays symmetric.
            for (int k = 0; k < 3; ++k) {
                const double apk = a[p][k], aqk = a[q][k];
                a[p][k] = c * apk - s * aqk;
                a[q][k] = c * aqk + s * apk;
            }
            rotate_columns(v);
        }
    }
    // Ascending by value; a stable insertion order keeps equal values in diagonal order.
    std::array<int, 3> order{0, 1, 2};
    for (int i = 1; i < 3; ++i)
        for (int j = i; j > 0 && a[order[j]][order[j]] < a[order[j - 1]][order[j - 1]]; --j)
            std::swap(order[j], order[j - 1]);
    Eigen3 out;
    for (int i = 0; i < 3; ++i) {
        const int k = order[i];
        out.values[i] = a[k][k];
        const step::Vec3 col{v[0][k], v[1][k], v[2][k]};
        out.vectors[i] = step::unit_or_zero(col);
    }
    return out;
}

void axis_frame(const step::Vec3& axis, step::Vec3& u, step::Vec3& v) {
    using step::Vec3;
    const double ax = std::fabs(axis[0]), ay = std::fabs(axis[1]), az = std::fabs(axis[2]);
    // Crossing with the basis vector least aligned with `axis` keeps the product well away from
    // zero length. For the axis (0, 0, 1) this is x, giving u = (0, -1, 0) and v = (1, 0, 0). `v`
    // has unit length only if `axis` has.
    const Vec3 e = (ax <= ay && ax <= az) ? Vec3{1, 0, 0} : (ay <= az ? Vec3{0, 1, 0} : Vec3{0, 0, 1});
    u = step::normalized(step::cross(e, axis));
    v = step::cross(axis, u);
}

}  // namespace qel::facet
