// Private to round finding: the round of each facet, by facet id.
#pragma once

#include <cstddef>
#include <vector>

#include "qel/facet/rounds/find_shapes.hpp"

namespace qel::facet {

// The round that owns each facet: the last round listing it. One entry per
// facet id up to the largest listed, where the steps that look up every
// neighbour of every facet of a large mesh would otherwise hash each one.
class OwnerTable {
public:
    static constexpr std::size_t kNone = ~std::size_t{0};  // a facet of no round

    explicit OwnerTable(const std::vector<Shape>& rounds) {
        Id largest = 0;
        bool any = false;
        for (const Shape& r : rounds)
            for (const Id f : r.facets) {
                largest = std::max(largest, f);
                any = true;
            }
        owner_.assign(any ? largest + 1 : 0, kNone);
        for (std::size_t i = 0; i < rounds.size(); ++i)
            for (const Id f : rounds[i].facets) owner_[f] = i;
    }

    // The owner of f, or kNone.
    std::size_t of(Id f) const { return f < owner_.size() ? owner_[f] : kNone; }

    void set(Id f, std::size_t round) {
        if (f >= owner_.size()) owner_.resize(f + 1, kNone);
        owner_[f] = round;
    }

private:
    std::vector<std::size_t> owner_;
};

}  // namespace qel::facet
