// The integer hash of the system's keyed maps: per 64-bit word w,
// h = (rotl(h, 5) xor w) * 0x517cc1b727220a95, starting from 0. Lists are hashed
// with their element count first (fixed-size arrays too); pairs and tuples
// component by component.
#pragma once

#include <array>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace qel {

class WordHash {
public:
    void add(std::uint64_t w) { h_ = (std::rotl(h_, 5) ^ w) * 0x517cc1b727220a95ULL; }
    std::uint64_t value() const { return h_; }

    template <class T>
    void add_value(const T& v) {
        if constexpr (std::is_same_v<T, bool>) {
            add(v ? 1 : 0);
        } else if constexpr (std::is_enum_v<T>) {
            add_value(static_cast<std::underlying_type_t<T>>(v));
        } else if constexpr (std::integral<T>) {
            // Zero-extended through the unsigned type of the same width.
            add(static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<T>>(v)));
        } else if constexpr (requires { std::tuple_size<T>::value; } && !requires { v.size(); }) {
            std::apply([this](const auto&... xs) { (this->add_value(xs), ...); }, v);
        } else {
            add(static_cast<std::uint64_t>(v.size()));
            for (const auto& x : v)
                add_value(x);
        }
    }

private:
    std::uint64_t h_ = 0;
};

// Hasher for std::unordered_map / std::unordered_set keys of integers, enums,
// pairs, tuples, arrays and vectors of those.
struct IntHash {
    template <class T>
    std::size_t operator()(const T& key) const {
        WordHash h;
        h.add_value(key);
        return static_cast<std::size_t>(h.value());
    }
};

}  // namespace qel
