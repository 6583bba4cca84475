#include "mesh/triangle_sides.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

#include "polyhedron/ids.hpp"
#include "qel/core/fault.hpp"

namespace qel::facet {

TriangleNormal mesh_triangle_normal(std::span<const step::Vec3> vertices, const Triangle& tri) {
    for (const Id c : tri)
        if (c >= vertices.size()) fault("index out of range");
    return triangle_normal(vertices, {id32(tri[0]), id32(tri[1]), id32(tri[2])});
}

bool point_on_segment(const step::Vec3& p, const step::Vec3& s, const step::Vec3& e, double lo, double hi,
                      double dist) {
    const step::Vec3 d = step::sub(e, s);
    const step::Vec3 sp = step::sub(p, s);
    const double t = step::dot(sp, d) / std::max(step::dot(d, d), 1e-300);
    return t > lo && t < hi && step::norm(step::sub(sp, step::scale(d, t))) < dist;
}

SideMap::SideMap(std::span<const Triangle> triangles, const std::vector<bool>& listed, std::size_t vertex_count)
    : start_(vertex_count + 1, 0) {
    auto for_each_side = [&](auto visit) {
        for (Id t = 0; t < triangles.size(); ++t) {
            if (!qel::at(listed, t)) continue;
            for (const auto& [a, b] : sides_of(triangles[t])) {
                const PairKey k = pair_key(a, b);
                if (k.hi >= vertex_count) fault("index out of range");
                visit(k, t);
            }
        }
    };
    // Counting sort by the smaller id, then each group ordered by (larger id, triangle).
    for_each_side([&](const PairKey& k, Id) { ++start_[k.lo + 1]; });
    std::partial_sum(start_.begin(), start_.end(), start_.begin());
    std::vector<std::size_t> fill(start_.begin(), start_.end() - 1);
    std::vector<std::pair<Id, Id>> entries(start_.back());  // (larger id, triangle)
    for_each_side([&](const PairKey& k, Id t) { entries[fill[k.lo]++] = {k.hi, t}; });
    for (std::size_t v = 0; v < vertex_count; ++v)
        std::sort(entries.begin() + static_cast<std::ptrdiff_t>(start_[v]),
                  entries.begin() + static_cast<std::ptrdiff_t>(start_[v + 1]));
    hi_.reserve(entries.size());
    tri_.reserve(entries.size());
    for (const auto& [h, t] : entries) {
        hi_.push_back(h);
        tri_.push_back(t);
    }
}

std::span<const Id> SideMap::at(Id a, Id b) const {
    const PairKey k = pair_key(a, b);
    if (k.lo + 1 < start_.size()) {
        const auto first = hi_.begin() + static_cast<std::ptrdiff_t>(start_[k.lo]);
        const auto last = hi_.begin() + static_cast<std::ptrdiff_t>(start_[k.lo + 1]);
        const auto [lo, hi] = std::equal_range(first, last, k.hi);
        if (lo != hi)
            return {tri_.data() + (lo - hi_.begin()), static_cast<std::size_t>(hi - lo)};
    }
    if (const auto it = extra_.find(k); it != extra_.end()) return it->second;
    return {};
}

void SideMap::add(Id a, Id b, std::vector<Id> tris) { extra_[pair_key(a, b)] = std::move(tris); }

}  // namespace qel::facet
