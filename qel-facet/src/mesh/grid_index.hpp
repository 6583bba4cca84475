// Integer grid points -> dense ids in order of first appearance: the vertex index
// of the first polyhedron build. Open addressing over one flat slot array, so a
// lookup costs one or two cache lines and no allocation; ids never depend on the
// table's layout.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "qel/core/fault.hpp"
#include "qel/core/hash.hpp"

namespace qel::facet {

class GridIndex {
public:
    using Key = std::array<std::int64_t, 3>;

    // Sized for about `expected` distinct keys; grows past that.
    explicit GridIndex(std::size_t expected) {
        std::size_t capacity = 16;
        while (capacity < 2 * expected) capacity *= 2;
        resize(capacity);
        keys_.reserve(expected);
    }

    // The id of `key` and whether it was new (then it is the next id).
    std::pair<std::uint64_t, bool> find_or_add(const Key& key) {
        if (2 * (keys_.size() + 1) > slots_.size()) grow();
        const std::uint64_t h = IntHash{}(key);
        const std::uint64_t tag = h << 32;
        std::size_t slot = home(h);
        while (slots_[slot] != 0) {
            // Only a slot with the key's tag can hold it: the others are passed
            // without reading their keys, which lie elsewhere in memory.
            if ((slots_[slot] & kTagBits) == tag) {
                const std::uint64_t id = (slots_[slot] & kIdBits) - 1;
                if (keys_[id] == key) return {id, false};
            }
            slot = (slot + 1) & mask_;
        }
        const std::uint64_t id = keys_.size();
        if (id + 1 > kIdBits) fault("index out of range");
        keys_.push_back(key);
        slots_[slot] = tag | (id + 1);
        return {id, true};
    }

    // Starts loading the slot where the search for `key` begins, so that a
    // caller who knows its next keys ahead overlaps their cache misses.
    void prefetch(const Key& key) const { __builtin_prefetch(slots_.data() + home(IntHash{}(key))); }

    std::size_t size() const { return keys_.size(); }

private:
    // A slot holds the low 32 bits of its key's hash (the tag) above id + 1,
    // or 0 when it is free.
    static constexpr std::uint64_t kIdBits = 0xFFFFFFFF;
    static constexpr std::uint64_t kTagBits = ~kIdBits;

    // The high bits of the system's hash: they mix every word of the key.
    std::size_t home(std::uint64_t hash) const { return static_cast<std::size_t>(hash >> shift_); }

    void resize(std::size_t capacity) {
        slots_.assign(capacity, 0);
        mask_ = capacity - 1;
        shift_ = 64;
        for (std::size_t c = capacity; c > 1; c >>= 1) --shift_;
    }

    void grow() {
        resize(slots_.size() * 2);
        for (std::uint64_t id = 0; id < keys_.size(); ++id) {
            const std::uint64_t h = IntHash{}(keys_[id]);
            std::size_t slot = home(h);
            while (slots_[slot] != 0) slot = (slot + 1) & mask_;
            slots_[slot] = h << 32 | (id + 1);
        }
    }

    std::vector<std::uint64_t> slots_;
    std::vector<Key> keys_;
    std::size_t mask_ = 0;
    int shift_ = 64;
};

}  // namespace qel::facet
