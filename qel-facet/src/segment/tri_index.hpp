// A table from mesh triangle to a small index, for the segment code.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "qel/core/fault.hpp"
#include "qel/core/sorting.hpp"
#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// A mesh triangle or vertex id in 32 bits, as the segment tables keep them;
// 2^32 or more triangles or vertices are an internal fault.
inline std::uint32_t table_id32(Id id) {
    if (id > 0xFFFFFFFFu) fault("segment tables take 32-bit ids");
    return static_cast<std::uint32_t>(id);
}

// Mesh triangle -> an index. Two layouts, whichever is smaller: a slot per
// triangle id up to the largest listed (4 bytes each), when the listed
// triangles are most of the ids below it, as a large face's are; otherwise
// one sorted 64-bit word per listed triangle (the triangle above, the index
// below), looked up by binary search. A hash map would hold a region's
// triangles, often most of the mesh, at several times either size.
class TriIndex {
public:
    static constexpr std::size_t kNone = ~std::size_t{0};

    // The table that gives each triangle of list(k) the value k, for k below n
    // (list(k) is a vector of triangles); a triangle of several lists gets the
    // last one's.
    template <class List>
    static TriIndex of_lists(std::size_t n, List list) {
        TriIndex out;
        std::size_t entries = 0;
        std::uint32_t largest = 0;
        for (std::size_t k = 0; k < n; ++k) {
            if (k >= kErased && !list(k).empty()) fault("TriIndex value beyond 32 bits");
            entries += list(k).size();
            for (const Id t : list(k)) largest = std::max(largest, table_id32(t));
        }
        out.any_ = entries > 0;
        if (entries > 0 && std::size_t{largest} + 1 <= 2 * entries) {
            out.slots_.assign(std::size_t{largest} + 1, kErased);
            for (std::size_t k = 0; k < n; ++k)
                for (const Id t : list(k)) out.slots_[t] = static_cast<std::uint32_t>(k);
            return out;
        }
        out.entries_.reserve(entries);
        for (std::size_t k = 0; k < n; ++k)
            for (const Id t : list(k)) out.add(t, k);
        out.finish();
        return out;
    }

    bool empty() const { return !any_; }
    // The value of t; kNone when t has none.
    std::size_t of(Id t) const {
        if (!slots_.empty()) {
            if (t >= slots_.size()) return kNone;
            const std::uint32_t value = slots_[t];
            return value == kErased ? kNone : value;
        }
        const auto it = find(t);
        if (it == entries_.end()) return kNone;
        const std::uint64_t value = *it & kErased;
        return value == kErased ? kNone : value;
    }
    void erase(Id t) {
        if (!slots_.empty()) {
            if (t < slots_.size()) slots_[t] = kErased;
            return;
        }
        const auto it = find(t);
        if (it != entries_.end()) *it |= kErased;
    }
    // How many triangles have each value below n.
    std::vector<std::size_t> counts(std::size_t n) const {
        std::vector<std::size_t> out(n, 0);
        for (const std::uint32_t v : slots_)
            if (v < n) ++out[v];
        for (const std::uint64_t e : entries_)
            if ((e & kErased) < n) ++out[e & kErased];
        return out;
    }

private:
    static constexpr std::uint32_t kErased = 0xFFFFFFFFu;  // the index of an erased entry or an empty slot

    void add(Id t, std::size_t value) { entries_.push_back(std::uint64_t{table_id32(t)} << 32 | value); }
    // Sorts the entries and keeps the last of each triangle.
    void finish() {
        sort_integers(entries_);
        std::size_t kept = 0;
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (i + 1 == entries_.size() || (entries_[i + 1] >> 32) != (entries_[i] >> 32))
                entries_[kept++] = entries_[i];
        entries_.resize(kept);
        // Giving back room costs a copy of the table, so only when much is unused.
        if (kept < entries_.capacity() / 4 * 3) entries_.shrink_to_fit();
    }

    template <class Entries>
    static auto find_in(Entries& entries, Id t) -> decltype(entries.begin()) {
        if (t > 0xFFFFFFFFu) return entries.end();
        const auto it = std::lower_bound(entries.begin(), entries.end(), std::uint64_t{t} << 32);
        return it != entries.end() && (*it >> 32) == t ? it : entries.end();
    }
    std::vector<std::uint64_t>::iterator find(Id t) { return find_in(entries_, t); }
    std::vector<std::uint64_t>::const_iterator find(Id t) const { return find_in(entries_, t); }
    std::vector<std::uint32_t> slots_;     // the slot layout, or empty
    std::vector<std::uint64_t> entries_;  // the sorted layout, or empty
    bool any_ = false;                    // whether any list had a triangle
};

}  // namespace qel::facet
