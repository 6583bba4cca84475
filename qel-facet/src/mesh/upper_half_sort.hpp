// A stable radix sort of 64-bit words by their upper half, for the vertex
// keying of the weld and of the first polyhedron: both sort the hashes of
// grid keys, each above its item's index, to find equal keys with sequential
// passes where a hash table would cost a cache miss per vertex.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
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

// Over words sorted by sort_by_upper_half, each an item's hash above the item:
// calls same(later, earlier) for every two items of one hash whose keys are
// equal, as they follow each other in the order of (key, item). `key_of(item)`
// gives an item's key, or nothing for an item that joins no other.
template <class KeyOf, class Same>
void for_each_equal_key(const std::uint64_t* words, std::size_t n, const KeyOf& key_of, const Same& same) {
    using Key = typename std::invoke_result_t<const KeyOf&, std::uint32_t>::value_type;
    std::vector<std::pair<Key, std::uint32_t>> run;  // (key, item) of one hash
    for (std::size_t i = 0; i < n;) {
        std::size_t j = i + 1;
        while (j < n && words[j] >> 32 == words[i] >> 32) ++j;
        if (j > i + 1) {
            run.clear();
            for (std::size_t a = i; a < j; ++a) {
                const auto item = static_cast<std::uint32_t>(words[a]);
                if (const auto key = key_of(item)) run.emplace_back(*key, item);
            }
            std::sort(run.begin(), run.end());
            for (std::size_t a = 1; a < run.size(); ++a)
                if (run[a - 1].first == run[a].first) same(run[a].second, run[a - 1].second);
        }
        i = j;
    }
}

}  // namespace qel::facet
