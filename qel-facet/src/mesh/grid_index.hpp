// Integer grid points -> dense ids in order of first appearance: the vertex index
// of welding and of the first polyhedron build. Open addressing over one flat slot
// array, so a lookup costs one or two cache lines and no allocation; ids never
// depend on the table's layout.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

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
        std::size_t slot = home(key);
        while (slots_[slot] != 0) {
            const std::uint64_t id = slots_[slot] - 1;
            if (keys_[id] == key) return {id, false};
            slot = (slot + 1) & mask_;
        }
        const std::uint64_t id = keys_.size();
        keys_.push_back(key);
        slots_[slot] = id + 1;
        return {id, true};
    }

    std::size_t size() const { return keys_.size(); }

private:
    // The high bits of the system's hash: they mix every word of the key.
    std::size_t home(const Key& key) const { return static_cast<std::size_t>(IntHash{}(key) >> shift_); }

    void resize(std::size_t capacity) {
        slots_.assign(capacity, 0);
        mask_ = capacity - 1;
        shift_ = 64;
        for (std::size_t c = capacity; c > 1; c >>= 1) --shift_;
    }

    void grow() {
        resize(slots_.size() * 2);
        for (std::uint64_t id = 0; id < keys_.size(); ++id) {
            std::size_t slot = home(keys_[id]);
            while (slots_[slot] != 0) slot = (slot + 1) & mask_;
            slots_[slot] = id + 1;
        }
    }

    std::vector<std::uint64_t> slots_;  // id + 1, or 0 for a free slot
    std::vector<Key> keys_;
    std::size_t mask_ = 0;
    int shift_ = 64;
};

}  // namespace qel::facet
