/*
 * Selects the upper median by partial sorting, either on a copy or directly in the caller's span,
 * which is left reordered.
 */
#include "qel/core/numerics.hpp"

namespace qel {

std::optional<double> upper_median(std::span<const double> values) {
    std::vector<double> sorted(values.begin(), values.end());
    return upper_median_in_place(sorted);
}

std::optional<double> upper_median_in_place(std::span<double> values) {
    if (values.empty())
        return std::nullopt;
    // Four values give index 2, the third smallest, so no averaging occurs.
    const auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), mid, values.end(), TotalLess{});
    return *mid;
}

}  // namespace qel
