#include "qel/core/numerics.hpp"

namespace qel {

std::optional<double> upper_median(std::span<const double> values) {
    if (values.empty())
        return std::nullopt;
    std::vector<double> sorted(values.begin(), values.end());
    const auto mid = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
    std::nth_element(sorted.begin(), mid, sorted.end(), TotalLess{});
    return *mid;
}

}  // namespace qel
