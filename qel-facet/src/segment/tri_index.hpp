// A table from mesh triangle to a small index, for the segment code.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// Mesh triangle -> an index, as a vector sorted by triangle: a region's
// triangles can be most of the mesh, and a hash map holds them at several
// times the size. A triangle added more than once keeps the value added last,
// as long as values are added in ascending order.
class TriIndex {
public:
    static constexpr std::size_t kNone = ~std::size_t{0};

    void add(Id t, std::size_t value) { entries_.emplace_back(t, value); }
    // To be called once every entry is added, before any look-up.
    void finish() {
        std::sort(entries_.begin(), entries_.end());
        std::size_t kept = 0;
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (i + 1 == entries_.size() || entries_[i + 1].first != entries_[i].first) entries_[kept++] = entries_[i];
        entries_.resize(kept);
        entries_.shrink_to_fit();
    }
    bool empty() const { return entries_.empty(); }
    // The value of t; kNone when t has none.
    std::size_t of(Id t) const {
        const auto it = lower_bound(t);
        return it != entries_.end() && it->first == t ? it->second : kNone;
    }
    void erase(Id t) {
        const auto it = lower_bound(t);
        if (it != entries_.end() && it->first == t) it->second = kNone;
    }
    // How many triangles have each value below n.
    std::vector<std::size_t> counts(std::size_t n) const {
        std::vector<std::size_t> out(n, 0);
        for (const auto& [t, value] : entries_)
            if (value < n) ++out[value];
        return out;
    }

private:
    std::vector<std::pair<Id, std::size_t>>::iterator lower_bound(Id t) {
        return std::lower_bound(entries_.begin(), entries_.end(), std::pair{t, std::size_t{0}});
    }
    std::vector<std::pair<Id, std::size_t>>::const_iterator lower_bound(Id t) const {
        return std::lower_bound(entries_.begin(), entries_.end(), std::pair{t, std::size_t{0}});
    }
    std::vector<std::pair<Id, std::size_t>> entries_;
};

}  // namespace qel::facet
