// The grouping both face merges use: neighbour pairs from the edge incidence,
// and a union-find over face ids whose roots are the smallest ids of their
// groups.
#pragma once

#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/polyhedron_incidence.hpp"

namespace qel::facet {

// (smaller, larger) face ids of every edge used exactly twice by two different
// faces, ascending, each pair once.
std::vector<std::pair<Id, Id>> neighbour_pairs(const EdgeFaces& incidence);

class FaceUnion {
public:
    // Puts a and b into one group; the group's root is its smallest id.
    void join(Id a, Id b);
    // Every joined face under its root, roots and members ascending.
    std::map<Id, FaceSet> groups();

private:
    Id root(Id f) const;
    std::unordered_map<Id, Id, IdHash> parent_;
};

}  // namespace qel::facet
