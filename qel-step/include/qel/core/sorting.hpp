// Sorting id lists that are mostly in order already, and sorting lists into
// sets of distinct values.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <vector>

namespace qel {

// Sorts the integers ascending when the list is mostly one long run in order
// (a large face's triangles, with a few others before or after them): the
// rest is sorted and merged in, in linear time. False, with the list
// untouched, when no run covers all but an eighth of it.
template <std::integral T>
bool sort_around_run(std::vector<T>& values) {
    const std::size_t n = values.size();
    std::size_t run_begin = 0, run_end = 0;  // the longest run in order
    for (std::size_t begin = 0; begin < n;) {
        std::size_t end = begin + 1;
        while (end < n && !(values[end] < values[end - 1])) ++end;
        if (end - begin > run_end - run_begin) {
            run_begin = begin;
            run_end = end;
        }
        begin = end;
    }
    if (run_end - run_begin == n) return true;
    if (n - (run_end - run_begin) > n / 8) return false;
    const auto first = values.begin();
    const auto mid_begin = first + static_cast<std::ptrdiff_t>(run_begin);
    const auto mid_end = first + static_cast<std::ptrdiff_t>(run_end);
    std::sort(first, mid_begin);
    std::sort(mid_end, values.end());
    std::inplace_merge(first, mid_begin, mid_end);
    std::inplace_merge(first, mid_end, values.end());
    return true;
}

// Sorts the integers ascending: around one long run in order where the list
// has one, else whole. Equal integers are indistinguishable, so the result is
// that of std::sort either way.
template <std::integral T>
void sort_integers(std::vector<T>& values) {
    if (!sort_around_run(values)) std::sort(values.begin(), values.end());
}

// A long list of integers in no order but dense (its values span no more
// than eight times its length, as the ids of a large face's edges or
// triangles gathered in hash order do) is made distinct by marking each value
// in a byte and reading the marks back in order: two passes where a sort
// takes several. False, with the list untouched, for a short or sparse list.
template <std::integral T>
bool mark_distinct(std::vector<T>& values) {
    constexpr std::size_t kMarkFrom = 1 << 12;  // shorter lists are sorted
    constexpr std::uint64_t kSpan = 8;         // most values spanned per value listed
    if (values.size() < kMarkFrom) return false;
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    const T lo = *low;
    // The span in unsigned arithmetic, which a signed list's difference may overflow.
    const std::uint64_t span = static_cast<std::uint64_t>(*high) - static_cast<std::uint64_t>(lo);
    if (span / kSpan >= values.size()) return false;
    std::vector<std::uint8_t> used(static_cast<std::size_t>(span) + 1, 0);
    const auto place = [lo](T v) { return static_cast<std::size_t>(static_cast<std::uint64_t>(v) - static_cast<std::uint64_t>(lo)); };
    for (const T v : values) used[place(v)] = 1;
    values.clear();
    for (std::size_t i = 0; i < used.size(); ++i)
        if (used[i]) values.push_back(static_cast<T>(static_cast<std::uint64_t>(lo) + i));
    return true;
}

// Sorts the values ascending and drops repeats, leaving each value once.
template <typename T>
void sort_distinct(std::vector<T>& values) {
    if constexpr (std::integral<T>) {
        if (!sort_around_run(values) && !mark_distinct(values)) std::sort(values.begin(), values.end());
    } else {
        std::sort(values.begin(), values.end());
    }
    values.erase(std::unique(values.begin(), values.end()), values.end());
}

}  // namespace qel
