// Union-find whose root is always the smallest member, so that a group's name
// does not depend on the order in which its members were joined.
#pragma once

#include <cstddef>
#include <numeric>
#include <vector>

namespace qel::core {

template <class Index>
class SmallestRootGroups {
public:
    explicit SmallestRootGroups(std::size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), Index{0}); }
    Index root(Index x) {
        while (parent_[x] != x) {
            parent_[x] = parent_[parent_[x]];
            x = parent_[x];
        }
        return x;
    }
    void join(Index a, Index b) {
        a = root(a);
        b = root(b);
        if (a < b) parent_[b] = a;
        else if (b < a) parent_[a] = b;
    }

private:
    std::vector<Index> parent_;
};

}  // namespace qel::core
