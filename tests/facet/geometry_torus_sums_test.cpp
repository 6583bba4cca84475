#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "qel/facet/geometry/residual_bounds.hpp"
#include "qel/facet/geometry/torus_sums.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_geometry_torus_sums_test {

using namespace qel::facet;
using qel::step::Vec3;

namespace {

// Points near a tilted torus, and the points the sums leave out: one on the
// held axis and one on the tube's centre circle of the free-axis torus.
std::vector<Vec3> torus_points(std::size_t n) {
    std::vector<Vec3> out;
    for (std::size_t k = 0; k < n; ++k) {
        const double t = 0.37 * static_cast<double>(k), s = 1.91 * static_cast<double>(k);
        const double r = 0.5 + 0.01 * std::sin(5.0 * t);
        const double rho = 2.5 + r * std::cos(s);
        out.push_back({rho * std::cos(t) + 0.01, rho * std::sin(t) - 0.02, r * std::sin(s) + 0.003 * rho});
    }
    if (n > 3)
        out[1] = {0.02, -0.01, 0.3};  // on the held axis
    if (n > 5)
        out[4] = {2.42, 0.35, 0.05};  // on the free torus's centre circle
    return out;
}

const HeldAxisTorus held{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.02, -0.01, 0.01, 2.45, 0.52}};

TorusFrame free_frame() {
    const Vec3 centre{0.02, -0.01, 0.05};
    const double x = 2.42 - centre[0], y = 0.35 - centre[1];
    const double major = std::sqrt(x * x + y * y);
    return {centre, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, major, 0.49};
}

// The sums added point by point, the upper triangle alone.
template <std::size_t N>
void add_row(NormalSums<N>& m, const double (&jac)[N], double residual) {
    for (std::size_t i = 0; i < N; ++i) {
        for (std::size_t j = i; j < N; ++j)
            m[i][j] += jac[i] * jac[j];
        m[i][N] -= jac[i] * residual;
    }
}

NormalSums<5> held_by_point(const std::vector<Vec3>& points) {
    const auto [cx, cy, z0, R, r] = held.q;
    NormalSums<5> m{};
    for (const Vec3& p : points) {
        const double ux = p[0] - cx, uy = p[1] - cy, rho = std::sqrt(ux * ux + uy * uy);
        const double wx = rho - R, wz = p[2] - z0, d = std::sqrt(wx * wx + wz * wz);
        if (rho < 1e-12 || d < 1e-12)
            continue;
        add_row<5>(m, {-wx / d * ux / rho, -wx / d * uy / rho, -wz / d, -wx / d, -1.0}, d - r);
    }
    return m;
}

NormalSums<7> free_by_point(const std::vector<Vec3>& points) {
    const TorusFrame t = free_frame();
    NormalSums<7> m{};
    for (const Vec3& p : points) {
        const double X = p[0] - t.centre[0], Y = p[1] - t.centre[1], z = p[2] - t.centre[2];
        const double rho = std::sqrt(X * X + Y * Y), off = rho - t.major, M = std::sqrt(z * z + off * off);
        if (rho < 1e-12 || M < 1e-12)
            continue;
        add_row<7>(m,
                   {-off * X / (M * rho), -off * Y / (M * rho), -z / M, t.major * z * X / (rho * M),
                    t.major * z * Y / (rho * M), -off / M, -1.0},
                   M - t.minor);
    }
    return m;
}

// A cone circle about the z axis line through (0.02, -0.01), the point on the
// held axis left out.
const HeldConeCircle cone{0.02, -0.01, 0.1, 2.4, 0.03};

NormalSums<4> cone_by_point(const std::vector<Vec3>& points) {
    NormalSums<4> m{};
    for (const Vec3& p : points) {
        const double dx = p[0] - cone.cx, dy = p[1] - cone.cy, d = std::sqrt(dx * dx + dy * dy);
        if (d < 1e-12)
            continue;
        const double dh = p[2] - cone.h0;
        add_row<4>(m, {-dx / d, -dy / d, -1.0, -dh}, d - cone.r0 - cone.k * dh);
    }
    return m;
}

// Bit for bit: the upper triangle and right-hand side as summed point by point,
// the lower triangle the mirror of the upper.
template <std::size_t N>
void expect_same_sums(const NormalSums<N>& got, const NormalSums<N>& want, std::size_t n) {
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = 0; j <= N; ++j) {
            const double expected = j >= i ? want[i][j] : want[j][i];
            EXPECT_EQ(std::memcmp(&got[i][j], &expected, sizeof expected), 0)
                << n << " points, entry " << i << "," << j << ": " << got[i][j] << " vs " << expected;
        }
}

std::vector<PointLanes> lanes_here() {
    std::vector<PointLanes> out{PointLanes::two};
    if (widest_point_lanes() == PointLanes::four)
        out.push_back(PointLanes::four);
    return out;
}

}  // namespace

// Every width takes the points in whole groups and a part group at the end,
// and must give the sums of a point-by-point loop to the bit.
TEST(TorusSums, EveryWidthSumsAsPointByPoint) {
    for (const std::size_t n : {0, 1, 2, 3, 4, 5, 6, 7, 9, 1001}) {
        const std::vector<Vec3> points = torus_points(n);
        for (const PointLanes lanes : lanes_here()) {
            expect_same_sums(held_axis_sums(points, held, lanes), held_by_point(points), n);
            expect_same_sums(free_axis_sums(points, free_frame(), lanes), free_by_point(points), n);
            expect_same_sums(cone_circle_sums(points, cone, lanes), cone_by_point(points), n);
        }
    }
}

TEST(TorusSums, LargestDistancePassesOverNaNAtEveryWidth) {
    const TorusFrame t = free_frame();
    for (const std::size_t n : {0, 1, 5, 6, 1001}) {
        std::vector<Vec3> points = torus_points(n);
        if (n > 2)
            points[2][0] = std::numeric_limits<double>::quiet_NaN();
        double want = 0;  // std::max keeps `want` against NaN
        for (const Vec3& p : points) {
            const double dx = p[0] - t.centre[0], dy = p[1] - t.centre[1], h = p[2] - t.centre[2];
            const double q = std::sqrt(dx * dx + dy * dy) - t.major;
            want = std::max(want, std::fabs(std::sqrt(h * h + q * q) - t.minor));
        }
        for (const PointLanes lanes : lanes_here())
            EXPECT_EQ(largest_torus_distance(points, t, lanes), want) << n;
    }
}

// The squares summed in lanes bound the rms of the residuals formed with hypot
// point by point, at every width; a point on the axis leaves no bounds.
TEST(TorusSums, RadialSquaresBoundTheRmsAtEveryWidth) {
    const Vec3 axis{0, 0.6, 0.8}, u{1, 0, 0}, v{0, 0.8, -0.6};
    const RadialCone cone{u, v, axis, 0.02, -0.01, 0.1, 2.4, 0.03};
    const auto dot = [](const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    for (const std::size_t n : {0, 1, 2, 3, 5, 6, 7, 1001}) {
        std::vector<Vec3> points = torus_points(n);
        double sum = 0;
        for (const Vec3& p : points) {
            const double x = dot(p, u) - cone.cx, y = dot(p, v) - cone.cy;
            const double d = std::hypot(x, y) - (cone.r + cone.taper * (dot(p, axis) - cone.h0));
            sum += d * d;
        }
        const double rms = n == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(n));
        for (const PointLanes lanes : lanes_here()) {
            const RadialSquares sums = radial_squares(points, cone, lanes);
            ASSERT_TRUE(sums.valid) << n;
            ResidualSquares squares;
            squares.add_sums(sums.squares, sums.errors, n);
            const auto b = squares.rms();
            ASSERT_TRUE(b) << n;
            EXPECT_LE(b->lo, rms) << n;
            EXPECT_GE(b->hi, rms) << n;
            EXPECT_LE(b->hi - b->lo, 1e-9 * rms) << n;
        }
        if (n < 3)
            continue;
        // A point on the axis line (through the origin here), last, where a
        // lane past the end repeats it.
        RadialCone through_origin = cone;
        through_origin.cx = through_origin.cy = 0;
        points.back() = {0, 0, 0};
        for (const PointLanes lanes : lanes_here())
            EXPECT_FALSE(radial_squares(points, through_origin, lanes).valid) << n;
    }
}

}  // namespace facet_geometry_torus_sums_test
