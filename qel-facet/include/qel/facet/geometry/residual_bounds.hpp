// Bounds on an rms of radial residuals, for fits that only compare such rms
// values. The residual of a point is rho - t, rho being its distance
// hypot(x, y) from an axis; summing with sqrt(x*x + y*y) in place of hypot is
// several times cheaper, and the two differ by a few units in the last place.
// ResidualSquares sums the cheap squares and bounds how far the rms formed
// with hypot can lie from it, so that a comparison whose interval decides it
// needs no hypot, and one that does not is left to the exact rms.
#pragma once

#include <cmath>
#include <cstddef>
#include <optional>

namespace qel::facet {

// An interval sure to hold a value.
struct Bounds {
    double lo = 0;
    double hi = 0;
};

class ResidualSquares {
public:
    static constexpr double kUnit = 0x1p-53;  // unit roundoff of double

    // Adds the residual sqrt(x*x + y*y) - t. A squared distance outside
    // [1e-280, 1e280] (or not a number) leaves the rms without bounds: there
    // the sum of squares may lose precision, or overflow, where hypot does not.
    void add(double x, double y, double t) {
        const double s = x * x + y * y;
        if (!(s >= 1e-280 && s <= 1e280)) {
            valid_ = false;
            return;
        }
        const double rho = std::sqrt(s);
        const double d = rho - t;
        // The square root lies within 2 units in the last place of hypot; t
        // and the difference add a rounding each. 8 units of each magnitude
        // cover them with room to spare.
        const double delta = 8 * kUnit * (rho + std::fabs(t) + std::fabs(d));
        sum_ += d * d;
        error_ += delta * (2 * std::fabs(d) + delta);
        ++count_;
    }

    // Takes in the sums of `count` more points, each square and error term
    // formed as `add` forms them, summed in another order.
    void add_sums(double squares, double errors, std::size_t count) {
        sum_ += squares;
        error_ += errors;
        count_ += count;
    }

    // Leaves the rms without bounds, as a point outside the safe range does.
    void invalidate() { valid_ = false; }

    // Bounds on sqrt(sum / n) formed from the exact residuals, in any order of
    // summation; nothing when a value left the safe range or a sum is not
    // finite. No points give the rms 0.
    std::optional<Bounds> rms() const {
        if (!valid_ || !std::isfinite(sum_) || !std::isfinite(error_))
            return std::nullopt;
        if (count_ == 0)
            return Bounds{0, 0};
        const double n = static_cast<double>(count_);
        // Squaring and summing round on either side: n + 2 units of the sum each.
        const double slack = 2 * error_ + 4 * (n + 2) * kUnit * sum_;
        const double lo = sum_ - slack > 0 ? std::sqrt((sum_ - slack) / n) : 0.0;
        const double hi = std::sqrt((sum_ + slack) / n);
        // The division and the square root round once each.
        return Bounds{lo * (1 - kMargin), hi * (1 + kMargin)};
    }

private:
    static constexpr double kMargin = 1e-12;  // relative, far above the last roundings
    double sum_ = 0;
    double error_ = 0;
    std::size_t count_ = 0;
    bool valid_ = true;
};

}  // namespace qel::facet
