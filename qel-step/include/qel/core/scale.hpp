// The two length scales. The host works in millimetres; recognition works at
// one tenth of that, where the weld's grid and the fits' fixed limits are set.
// Lengths cross between the two only through these helpers: division and
// multiplication by ten, so that a value that crosses gives the same double
// everywhere it does.
#pragma once

#include <array>
#include <cstddef>

namespace qel {

// A length in millimetres at the internal scale.
constexpr double from_mm(double mm) { return mm / 10; }

// An internal length in millimetres.
constexpr double to_mm(double internal) { return internal * 10; }

// A point or vector, coordinate by coordinate.
template <std::size_t N>
constexpr std::array<double, N> to_mm(const std::array<double, N>& v) {
    std::array<double, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = to_mm(v[i]);
    return out;
}

}  // namespace qel
