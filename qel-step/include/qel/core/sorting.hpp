// Sorting id lists that are mostly in order already, and sorting lists into
// sets of distinct values.
#pragma once

#include <algorithm>
#include <concepts>
#include <vector>

namespace qel {

// Sorts the integers ascending. A list that is mostly one long run in order
// (a large face's triangles, with a few others before or after them) has the
// rest sorted and merged in, in linear time; any other list is sorted whole.
// Equal integers are indistinguishable, so the result is that of std::sort
// either way.
template <std::integral T>
void sort_integers(std::vector<T>& values) {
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
    if (run_end - run_begin == n) return;
    const auto first = values.begin();
    const auto mid_begin = first + static_cast<std::ptrdiff_t>(run_begin);
    const auto mid_end = first + static_cast<std::ptrdiff_t>(run_end);
    if (n - (run_end - run_begin) > n / 8) {
        std::sort(first, values.end());
        return;
    }
    std::sort(first, mid_begin);
    std::sort(mid_end, values.end());
    std::inplace_merge(first, mid_begin, mid_end);
    std::inplace_merge(first, mid_end, values.end());
}

// Sorts the values ascending and drops repeats, leaving each value once.
template <typename T>
void sort_distinct(std::vector<T>& values) {
    if constexpr (std::integral<T>)
        sort_integers(values);
    else
        std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
}

}  // namespace qel
