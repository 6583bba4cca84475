// Neighbour pairs and the union-find of the face merges.
#include "qel/core/sorting.hpp"
#include "qel/facet/geometry/face_groups.hpp"

#include <algorithm>

namespace qel::facet {

std::vector<std::pair<Id, Id>> neighbour_pairs(const EdgeFaces& incidence) {
    std::vector<std::pair<Id, Id>> pairs;
    for (const auto& [edge, uses] : incidence) {
        // Only an edge used exactly twice, by two different faces, makes a pair. Faces that share
        // several edges yield equal pairs, smaller id first, which `sort_distinct` then reduces to
        // one.
        if (uses.size() != 2 || uses[0].face == uses[1].face) continue;
        pairs.emplace_back(std::min(uses[0].face, uses[1].face), std::max(uses[0].face, uses[1].face));
    }
    sort_distinct(pairs);
    return pairs;
}

// A face never joined is its own root. The walk ends because a parent's id is never above its
// child's.
Id FaceUnion::root(Id f) const {
    for (;;) {
        const auto it = parent_.find(f);
        if (it == parent_.end() || it->second == f) return f;
        f = it->second;
    }
}

// The smaller root wins, so a group is named by its smallest id: join(5, 9) and then join(9, 2)
// put all three under 2.
void FaceUnion::join(Id a, Id b) {
    const Id x = root(a);
    parent_[a] = x;
    const Id y = root(b);
    parent_[b] = y;
    if (x != y) parent_[std::max(x, y)] = std::min(x, y);
}

std::map<Id, FaceSet> FaceUnion::groups() {
    std::vector<Id> faces;
    faces.reserve(parent_.size());
    for (const auto& entry : parent_) faces.push_back(entry.first);
    std::map<Id, FaceSet> out;
    for (const Id f : faces) {
        const Id r = root(f);
        parent_[f] = r;
        out[r].insert(f);
    }
    return out;
}

}  // namespace qel::facet
