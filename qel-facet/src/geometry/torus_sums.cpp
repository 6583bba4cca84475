#include "qel/facet/geometry/torus_sums.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "pairs.hpp"
#include "qel/facet/geometry/residual_bounds.hpp"

namespace qel::facet {

using step::Vec3;

namespace {

// Four doubles: one 256-bit register in code built for AVX, two pairs elsewhere.
using Quad = double __attribute__((vector_size(32)));

template <class V>
constexpr std::size_t lanes_of = sizeof(V) / sizeof(double);

// The square root of each lane, in place. By reference, since a 32-byte vector
// passed by value is passed differently with and without AVX. This file is
// built with sqrt free of errno, which lets the four roots of a Quad become one
// instruction.
[[gnu::always_inline]] inline void take_roots(Pair& v) { v = sqrt_of(v); }
[[gnu::always_inline]] inline void take_roots(Quad& v) {
    v = Quad{std::sqrt(v[0]), std::sqrt(v[1]), std::sqrt(v[2]), std::sqrt(v[3])};
}

// The coordinates of the points from k on, less `origin`, a point to a lane;
// lanes past the end repeat point k. Written through references: a 32-byte
// vector passed by value is passed differently with and without AVX.
template <class V>
[[gnu::always_inline]] inline void load_lanes(std::span<const Vec3> points, std::size_t k, const Vec3& origin, V& x,
                                              V& y, V& z) {
    const std::size_t n = points.size();
#pragma GCC unroll 4
    for (std::size_t l = 0; l < lanes_of<V>; ++l) {
        const Vec3& p = points[k + l < n ? k + l : k];
        x[l] = p[0] - origin[0];
        y[l] = p[1] - origin[1];
        z[l] = p[2] - origin[2];
    }
}

template <class V>
[[gnu::always_inline]] inline std::size_t lanes_from(std::size_t n, std::size_t k) {
    return std::min(lanes_of<V>, n - k);
}

// Normal equations summed whole, a row of N coefficients and the right-hand
// side in as many vectors as it takes. Entry (i, j) adds jac[i] * jac[j] point
// after point, and (i, N) adds jac[i] * -residual, which is the subtraction of
// jac[i] * residual to the bit: the upper triangle holds exactly the sums of a
// point-by-point loop, the lower one the same sums.
template <std::size_t N, class V>
struct WholeSums {
    static constexpr std::size_t width = lanes_of<V>;
    static constexpr std::size_t parts = (N + width) / width;
    V part[N][parts] = {};

    [[gnu::always_inline]] void add(const double (&jac)[N], double residual) {
        double values[parts * width] = {};
        std::copy(jac, jac + N, values);
        values[N] = -residual;
        V row[parts];
        std::memcpy(row, values, sizeof row);
#pragma GCC unroll 8
        for (std::size_t i = 0; i < N; ++i)
#pragma GCC unroll 4
            for (std::size_t q = 0; q < parts; ++q)
                part[i][q] += jac[i] * row[q];
    }

    NormalSums<N> matrix() const {
        NormalSums<N> m{};
        for (std::size_t i = 0; i < N; ++i)
            std::memcpy(m[i].data(), part[i], sizeof m[i]);
        return m;
    }
};

template <class V>
[[gnu::always_inline]] inline NormalSums<5> held_axis_loop(std::span<const Vec3> points, const HeldAxisTorus& t) {
    const auto [cx, cy, z0, R, r] = t.q;
    const Vec3 &e1 = t.e1, &e2 = t.e2, &axis = t.axis;
    WholeSums<5, V> sums;
    const std::size_t n = points.size();
    for (std::size_t k = 0; k < n; k += lanes_of<V>) {
        V x, y, z;
        load_lanes(points, k, Vec3{}, x, y, z);
        const V ux = e1[0] * x + e1[1] * y + e1[2] * z - cx;
        const V uy = e2[0] * x + e2[1] * y + e2[2] * z - cy;
        V rho = ux * ux + uy * uy;
        take_roots(rho);
        const V wx = rho - R, wz = axis[0] * x + axis[1] * y + axis[2] * z - z0;
        V d = wx * wx + wz * wz;
        take_roots(d);
        const V j0 = -wx / d * ux / rho, j1 = -wx / d * uy / rho, j2 = -wz / d, j3 = -wx / d;
        for (std::size_t l = 0; l < lanes_from<V>(n, k); ++l) {
            if (rho[l] < 1e-12 || d[l] < 1e-12)
                continue;
            sums.add({j0[l], j1[l], j2[l], j3[l], -1.0}, d[l] - r);
        }
    }
    return sums.matrix();
}

template <class V>
[[gnu::always_inline]] inline NormalSums<7> free_axis_loop(std::span<const Vec3> points, const TorusFrame& t) {
    const Vec3 &u = t.e1, &w = t.e2, &a = t.axis;
    const double major = t.major, minor = t.minor;
    WholeSums<7, V> sums;
    const std::size_t n = points.size();
    for (std::size_t k = 0; k < n; k += lanes_of<V>) {
        V dx, dy, dz;
        load_lanes(points, k, t.centre, dx, dy, dz);
        const V X = dx * u[0] + dy * u[1] + dz * u[2];
        const V Y = dx * w[0] + dy * w[1] + dz * w[2];
        V rho = X * X + Y * Y;
        take_roots(rho);
        const V z = dx * a[0] + dy * a[1] + dz * a[2];
        const V off = rho - major;
        V M = z * z + off * off;
        take_roots(M);
        const V res = M - minor;
        const V j0 = -off * X / (M * rho), j1 = -off * Y / (M * rho), j2 = -z / M;
        const V j3 = major * z * X / (rho * M), j4 = major * z * Y / (rho * M), j5 = -off / M;
        for (std::size_t l = 0; l < lanes_from<V>(n, k); ++l) {
            if (rho[l] < 1e-12 || M[l] < 1e-12)
                continue;
            sums.add({j0[l], j1[l], j2[l], j3[l], j4[l], j5[l], -1.0}, res[l]);
        }
    }
    return sums.matrix();
}

// The roots and quotients are taken a few points at a time; the sums are then
// added point after point, four to a register in a Quad's rows (row i adds
// jac[i] times the row (j0, j1, -1, j3), the right-hand side adds that row
// times -residual, the subtraction of the product to the bit). A product with
// -1 is the negation, to the bit.
template <class V>
[[gnu::always_inline]] inline NormalSums<4> cone_circle_loop(std::span<const Vec3> points, const HeldConeCircle& c) {
    Quad row0 = {}, row1 = {}, row2 = {}, row3 = {}, rhs = {};
    const std::size_t n = points.size();
    for (std::size_t k = 0; k < n; k += lanes_of<V>) {
        V dx, dy, dh;
        load_lanes(points, k, Vec3{c.cx, c.cy, c.h0}, dx, dy, dh);
        V d = dx * dx + dy * dy;
        take_roots(d);
        const V res = d - c.r0 - c.k * dh;
        const V j0 = -dx / d, j1 = -dy / d, j3 = -dh;
        for (std::size_t l = 0; l < lanes_from<V>(n, k); ++l) {
            if (d[l] < 1e-12)
                continue;
            const Quad jac = {j0[l], j1[l], -1.0, j3[l]};
            row0 += j0[l] * jac;
            row1 += j1[l] * jac;
            row2 += -jac;
            row3 += j3[l] * jac;
            rhs += jac * -res[l];
        }
    }
    return {{{row0[0], row0[1], row0[2], row0[3], rhs[0]},
             {row1[0], row1[1], row1[2], row1[3], rhs[1]},
             {row2[0], row2[1], row2[2], row2[3], rhs[2]},
             {row3[0], row3[1], row3[2], row3[3], rhs[3]}}};
}

// Each lane keeps its own sums; the rounding bounds hold in any order of
// summation. Lanes past the end (which repeat a point) add nothing.
template <class V>
[[gnu::always_inline]] inline RadialSquares radial_squares_loop(std::span<const Vec3> points, const RadialCone& c) {
    constexpr double kSafeLow = 1e-280, kSafeHigh = 1e280;  // ResidualSquares' safe range of squared distances
    V squares = {}, errors = {};
    bool valid = true;
    const std::size_t n = points.size();
    for (std::size_t k = 0; k < n; k += lanes_of<V>) {
        V px, py, pz;
        load_lanes(points, k, Vec3{}, px, py, pz);
        const V x = px * c.u[0] + py * c.u[1] + pz * c.u[2] - c.cx;
        const V y = px * c.v[0] + py * c.v[1] + pz * c.v[2] - c.cy;
        const V t = c.r + c.taper * (px * c.axis[0] + py * c.axis[1] + pz * c.axis[2] - c.h0);
        const V s = x * x + y * y;
        V rho = s;
        take_roots(rho);
        const V d = rho - t;
        const V abs_t = t < 0 ? -t : t, abs_d = d < 0 ? -d : d;
        const V delta = 8 * ResidualSquares::kUnit * (rho + abs_t + abs_d);
        const V square = d * d, error = delta * (2 * abs_d + delta);
        const std::size_t used = lanes_from<V>(n, k);
        for (std::size_t l = 0; l < used; ++l)
            valid = valid && s[l] >= kSafeLow && s[l] <= kSafeHigh;
        if (used == lanes_of<V>) {
            squares += square;
            errors += error;
        } else {
            for (std::size_t l = 0; l < used; ++l) {
                squares[l] += square[l];
                errors[l] += error[l];
            }
        }
    }
    RadialSquares out;
    out.valid = valid;
    for (std::size_t l = 0; l < lanes_of<V>; ++l) {
        out.squares += squares[l];
        out.errors += errors[l];
    }
    return out;
}

// Each lane keeps its own largest distance: the largest of a set does not depend
// on the order it is taken in, and lanes past the end repeat a point taken. A
// lane's distance replaces its largest only when greater, so NaN never does.
template <class V>
[[gnu::always_inline]] inline double largest_distance_loop(std::span<const Vec3> points, const TorusFrame& t) {
    V worst = {};
    for (std::size_t k = 0; k < points.size(); k += lanes_of<V>) {
        V dx, dy, dz;
        load_lanes(points, k, t.centre, dx, dy, dz);
        const V h = dx * t.axis[0] + dy * t.axis[1] + dz * t.axis[2];
        const V x = dx * t.e1[0] + dy * t.e1[1] + dz * t.e1[2], y = dx * t.e2[0] + dy * t.e2[1] + dz * t.e2[2];
        V radial = x * x + y * y;
        take_roots(radial);
        const V q = radial - t.major;
        V e = h * h + q * q;
        take_roots(e);
        e -= t.minor;
        const V size = e < 0 ? -e : e;  // |e|, and NaN stays NaN
        worst = size > worst ? size : worst;
    }
    double out = 0;
    for (std::size_t l = 0; l < lanes_of<V>; ++l)
        if (worst[l] > out)
            out = worst[l];
    return out;
}

NormalSums<5> held_axis_two(std::span<const Vec3> points, const HeldAxisTorus& t) {
    return held_axis_loop<Pair>(points, t);
}
NormalSums<7> free_axis_two(std::span<const Vec3> points, const TorusFrame& t) {
    return free_axis_loop<Pair>(points, t);
}
double largest_distance_two(std::span<const Vec3> points, const TorusFrame& t) {
    return largest_distance_loop<Pair>(points, t);
}
NormalSums<4> cone_circle_two(std::span<const Vec3> points, const HeldConeCircle& c) {
    return cone_circle_loop<Pair>(points, c);
}
RadialSquares radial_squares_two(std::span<const Vec3> points, const RadialCone& c) {
    return radial_squares_loop<Pair>(points, c);
}

// The four-lane loops are built for AVX alone (without FMA, so that no product
// and sum fuse into one rounding) and run only where the processor has it.
#if defined(__x86_64__) || defined(__i386__)
#define QEL_FOUR_LANES [[gnu::target("avx")]]
#else
#define QEL_FOUR_LANES
#endif

QEL_FOUR_LANES NormalSums<5> held_axis_four(std::span<const Vec3> points, const HeldAxisTorus& t) {
    return held_axis_loop<Quad>(points, t);
}
QEL_FOUR_LANES NormalSums<7> free_axis_four(std::span<const Vec3> points, const TorusFrame& t) {
    return free_axis_loop<Quad>(points, t);
}
QEL_FOUR_LANES double largest_distance_four(std::span<const Vec3> points, const TorusFrame& t) {
    return largest_distance_loop<Quad>(points, t);
}
QEL_FOUR_LANES NormalSums<4> cone_circle_four(std::span<const Vec3> points, const HeldConeCircle& c) {
    return cone_circle_loop<Quad>(points, c);
}
QEL_FOUR_LANES RadialSquares radial_squares_four(std::span<const Vec3> points, const RadialCone& c) {
    return radial_squares_loop<Quad>(points, c);
}

#undef QEL_FOUR_LANES

}  // namespace

PointLanes widest_point_lanes() noexcept {
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
    static const bool avx = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx") != 0;
    }();
    return avx ? PointLanes::four : PointLanes::two;
#else
    return PointLanes::two;
#endif
}

NormalSums<5> held_axis_sums(std::span<const Vec3> points, const HeldAxisTorus& torus, PointLanes lanes) {
    return lanes == PointLanes::four ? held_axis_four(points, torus) : held_axis_two(points, torus);
}

NormalSums<7> free_axis_sums(std::span<const Vec3> points, const TorusFrame& torus, PointLanes lanes) {
    return lanes == PointLanes::four ? free_axis_four(points, torus) : free_axis_two(points, torus);
}

double largest_torus_distance(std::span<const Vec3> points, const TorusFrame& torus, PointLanes lanes) {
    return lanes == PointLanes::four ? largest_distance_four(points, torus) : largest_distance_two(points, torus);
}

NormalSums<4> cone_circle_sums(std::span<const Vec3> points, const HeldConeCircle& cone, PointLanes lanes) {
    return lanes == PointLanes::four ? cone_circle_four(points, cone) : cone_circle_two(points, cone);
}

RadialSquares radial_squares(std::span<const Vec3> points, const RadialCone& cone, PointLanes lanes) {
    return lanes == PointLanes::four ? radial_squares_four(points, cone) : radial_squares_two(points, cone);
}

}  // namespace qel::facet
