/*
 * Checks the small linear solvers and the symmetric 3x3 eigen solver on systems whose answers are
 * known by hand. The solvers hand back an optional, so each solution is asserted present before it
 * is read: singular input gives nullopt, while input of the wrong shape throws InternalFault.
 * Eigenvalues are expected in ascending order, with each vector at the index of its value.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "qel/core/fault.hpp"
#include "qel/facet/geometry/linalg.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_linalg_test {

using namespace qel::facet;
using qel::step::Vec3;

TEST(Solve, GaussianEliminationWithPartialPivoting) {
    // The zero third row leaves no pivot for the last unknown, so nothing is returned although the
    // first two are determined.
    EXPECT_EQ(solve3({{{1, 0, 0}, {0, 1, 0}, {0, 0, 0}}}, {1, 2, 3}), std::nullopt);
    EXPECT_EQ(solve3({{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, {1, 2, 3}), (std::array<double, 3>{1, 2, 3}));
    // A zero first pivot needs a row swap.
    const auto x = solve3({{{0, 2, 1}, {1, 1, 0}, {3, 0, 1}}}, {4.5, 3, 6});
    ASSERT_TRUE(x);
    EXPECT_NEAR((*x)[0], 1.5, 1e-12);
    EXPECT_NEAR((*x)[1], 1.5, 1e-12);
    EXPECT_NEAR((*x)[2], 1.5, 1e-12);
    // Tiny pivots count as singular even when the matrix is merely badly scaled.
    EXPECT_EQ(solve3({{{1e-13, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, {1, 1, 1}), std::nullopt);
    // Comparisons with NaN are false, so a check that only asks whether the pivot is below a limit
    // would let this one through.
    EXPECT_EQ(solve3({{{std::nan(""), 0, 0}, {0, 1, 0}, {0, 0, 1}}}, {1, 1, 1}), std::nullopt);
    EXPECT_EQ(solve4(Mat4{}, {1, 2, 3, 4}), std::nullopt);
    // Each right side is its row's sum (2 + 1 = 3 in the first), so every unknown is 1.
    const auto y = solve4({{{2, 0, 0, 1}, {0, 3, 0, 0}, {0, 0, 4, 0}, {1, 0, 0, 2}}}, {3, 3, 4, 3});
    ASSERT_TRUE(y);
    for (double v : *y)
        EXPECT_NEAR(v, 1.0, 1e-12);
}

TEST(Solve, DenseSystemsOfTwoToFiveUnknowns) {
    // The 99s lie beyond the two unknowns asked for and must not be read: 2 + 1 = 3 and 1 + 3 = 4
    // give ones.
    const auto two = solve_dense({{2, 1, 99}, {1, 3, 99}}, {3, 4}, 2);
    ASSERT_TRUE(two);
    EXPECT_NEAR((*two)[0], 1.0, 1e-12);
    EXPECT_NEAR((*two)[1], 1.0, 1e-12);
    std::vector<std::vector<double>> rows(5, std::vector<double>(5, 0.0));
    std::vector<double> rhs(5);
    for (int i = 0; i < 5; ++i) {
        rows[i][i] = i + 1;
        // The wrap puts 0.5 in column 0 of the last row, so the matrix is not triangular and needs
        // real elimination; each row sums to i + 1.5.
        rows[i][(i + 1) % 5] = 0.5;
        rhs[i] = i + 1.5;
    }
    const auto five = solve_dense(rows, rhs, 5);
    ASSERT_TRUE(five);
    for (double v : *five)
        EXPECT_NEAR(v, 1.0, 1e-12);
    // Too few rows, a short row, a short right side and a single unknown each fault.
    EXPECT_THROW(solve_dense({{1, 0}}, {1, 1}, 2), qel::InternalFault);
    EXPECT_THROW(solve_dense({{1, 0}, {0}}, {1, 1}, 2), qel::InternalFault);
    EXPECT_THROW(solve_dense({{1, 0}, {0, 1}}, {1}, 2), qel::InternalFault);
    EXPECT_THROW(solve_dense({{1}}, {1}, 1), qel::InternalFault);
}

TEST(JacobiEigen, DiagonalAndIdentity) {
    // Sorting must carry the vectors along: the value 1 stands in the second column, so the y axis
    // comes first.
    const Eigen3 d = jacobi_eigen({{{3, 0, 0}, {0, 1, 0}, {0, 0, 2}}});
    EXPECT_EQ(d.values, (std::array<double, 3>{1, 2, 3}));
    EXPECT_EQ(d.vectors[0], (Vec3{0, 1, 0}));
    EXPECT_EQ(d.vectors[1], (Vec3{0, 0, 1}));
    EXPECT_EQ(d.vectors[2], (Vec3{1, 0, 0}));
    // Equal eigenvalues keep their axes in the original order.
    const Eigen3 id = jacobi_eigen({{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}});
    EXPECT_EQ(id.values, (std::array<double, 3>{1, 1, 1}));
    EXPECT_EQ(id.vectors[0], (Vec3{1, 0, 0}));
    EXPECT_EQ(id.vectors[2], (Vec3{0, 0, 1}));
}

TEST(JacobiEigen, FullMatrixSatisfiesTheEigenEquation) {
    const Mat3 a{{{4, 1, -2}, {1, 2, 0.5}, {-2, 0.5, 3}}};
    const Eigen3 e = jacobi_eigen(a);
    EXPECT_LE(e.values[0], e.values[1]);
    EXPECT_LE(e.values[1], e.values[2]);
    // The eigenvalues sum to the trace, 4 + 2 + 3.
    EXPECT_NEAR(e.values[0] + e.values[1] + e.values[2], 9.0, 1e-12);
    for (int k = 0; k < 3; ++k) {
        const Vec3& v = e.vectors[k];
        // Without the unit length, a zero vector would satisfy the equation below.
        EXPECT_NEAR(qel::step::norm(v), 1.0, 1e-12);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(a[i][0] * v[0] + a[i][1] * v[1] + a[i][2] * v[2], e.values[k] * v[i], 1e-10);
    }
}

}  // namespace facet_linalg_test
