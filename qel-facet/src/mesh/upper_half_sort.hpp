// A stable radix sort of 64-bit words by their upper half, for the vertex
// keying of the weld and of the first polyhedron: both sort the hashes of
// grid keys, each above its item's index, to find equal keys with sequential
// passes where a hash table would cost a cache miss per vertex.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace qel::facet {

// Sorts words by their upper half and keeps the order of equal upper halves: a
// stable least-significant-digit radix sort in three passes of 11, 11 and 10 bits,
// their counts all taken in one pass. `spare` has room for n words.
inline void sort_by_upper_half(std::uint64_t* words, std::size_t n, std::uint64_t* spare) {
    constexpr int shifts[3] = {32, 43, 54};
    constexpr std::uint64_t digit = 0x7FF;
    std::vector<std::array<std::uint32_t, digit + 1>> start(3);
    for (std::size_t i = 0; i < n; ++i)
        for (int p = 0; p < 3; ++p) ++start[p][(words[i] >> shifts[p]) & digit];
    std::uint64_t* from = words;
    std::uint64_t* to = spare;
    for (int p = 0; p < 3; ++p) {
        std::uint32_t sum = 0;
        for (std::uint32_t& c : start[p]) sum += std::exchange(c, sum);
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t w = from[i];
            to[start[p][(w >> shifts[p]) & digit]++] = w;
        }
        std::swap(from, to);
    }
    std::copy(from, from + n, words);  // after three passes the result is in `spare`
}

}  // namespace qel::facet
