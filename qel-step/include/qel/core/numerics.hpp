// Numeric rules that plain C++ does not give safely: a total order on doubles,
// saturating conversions to integers, the two rounding rules and the median.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <compare>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace qel {

inline constexpr double kInf = std::numeric_limits<double>::infinity();

// Total order of doubles: negative NaN < -inf < ... < -0.0 < +0.0 < ... < inf < NaN.
inline std::strong_ordering total_cmp(double a, double b) {
    auto key = [](double x) {
        auto bits = std::bit_cast<std::int64_t>(x);
        // Flip the magnitude bits of negatives so that integer order is value order.
        bits ^= static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
        return bits;
    };
    return key(a) <=> key(b);
}
inline bool total_less(double a, double b) { return total_cmp(a, b) < 0; }

// Comparator object for std::sort and ordered containers.
struct TotalLess {
    bool operator()(double a, double b) const { return total_less(a, b); }
};

// Converts to an integer type, clamping to its range; NaN gives 0. Fractions
// are truncated toward zero like a plain cast.
template <std::integral I>
I saturating_cast(double x) {
    if (std::isnan(x))
        return 0;
    constexpr double lo = static_cast<double>(std::numeric_limits<I>::min());
    // 2^digits, exact in double: the first value that no longer fits.
    constexpr double hi_excl = static_cast<double>(std::numeric_limits<I>::max() / 2 + 1) * 2.0;
    if (x <= lo)
        return std::numeric_limits<I>::min();
    if (x >= hi_excl)
        return std::numeric_limits<I>::max();
    return static_cast<I>(x);
}

// Halves away from zero (2.5 -> 3, -2.5 -> -3).
inline double round_half_away(double x) { return std::round(x); }
// Halves to even (2.5 -> 2, 3.5 -> 4), in the default rounding mode.
inline double round_half_even(double x) { return std::rint(x); }

// Remainder of x modulo m (m > 0) brought into [0, m): a negative remainder gets
// m added, and one that then rounds up to m itself becomes 0.
inline double rem_euclid(double x, double m) {
    double r = std::fmod(x, m);
    if (r < 0) {
        r += m;
        if (r >= m)
            r = 0;
    }
    return r;
}

// Element n/2 of the values in total order (the upper median); nothing when empty.
std::optional<double> upper_median(std::span<const double> values);
// The same without a copy: the values are left reordered.
std::optional<double> upper_median_in_place(std::span<double> values);

// The pieces of an ordinary least-squares line y = a + b x through points:
// the means of x and y, and the sums of (x - xm)^2 and (x - xm)(y - ym).
struct LineSums {
    double xm = 0;
    double ym = 0;
    double sxx = 0;
    double sxy = 0;
};

// LineSums over the points, x and y read from each by the given functions;
// the points must not be empty.
template <class Points, class X, class Y>
LineSums line_sums(const Points& points, X x, Y y) {
    LineSums s;
    double n = 0;
    for (const auto& p : points) {
        s.xm += x(p);
        s.ym += y(p);
        n += 1;
    }
    s.xm /= n;
    s.ym /= n;
    for (const auto& p : points) {
        s.sxx += (x(p) - s.xm) * (x(p) - s.xm);
        s.sxy += (x(p) - s.xm) * (y(p) - s.ym);
    }
    return s;
}

}  // namespace qel
