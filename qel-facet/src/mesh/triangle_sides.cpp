#include "mesh/triangle_sides.hpp"

#include <algorithm>
#include <numeric>
#include <tuple>
#include <utility>

#include "polyhedron/ids.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/large_arrays.hpp"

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

namespace {
constexpr std::size_t kSmallGroup = 16;  // groups up to this size are insertion-sorted in place
}  // namespace

SideMap::SideMap(std::span<const Triangle> triangles, const std::vector<bool>& listed, std::size_t vertex_count)
    : start_(large_vector<std::size_t>(vertex_count + 1, 0)) {
    if (triangles.size() > kManyOthers || vertex_count > kManyOthers) fault("index out of range");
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
    // Counting sort by the smaller id straight into the two entry arrays, then each
    // group ordered by (larger id, triangle). Groups are a handful of entries, filled
    // in increasing triangle order, so an insertion sort on the larger id suffices.
    for_each_side([&](const PairKey& k, Id) { ++start_[k.lo + 1]; });
    std::partial_sum(start_.begin(), start_.end(), start_.begin());
    hi_ = large_vector<std::uint32_t>(start_.back(), 0);
    tri_ = large_vector<std::uint32_t>(start_.back(), 0);
    {
        std::vector<std::size_t> fill(start_.begin(), start_.end() - 1);
        for_each_side([&](const PairKey& k, Id t) {
            const std::size_t at = fill[k.lo]++;
            hi_[at] = static_cast<std::uint32_t>(k.hi);
            tri_[at] = static_cast<std::uint32_t>(t);
        });
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> group;  // a large group, sorted as pairs
    for (std::size_t v = 0; v < vertex_count; ++v) {
        const std::size_t first = start_[v], last = start_[v + 1];
        if (last - first > kSmallGroup) {
            group.clear();
            for (std::size_t i = first; i < last; ++i) group.emplace_back(hi_[i], tri_[i]);
            std::sort(group.begin(), group.end());
            for (std::size_t i = first; i < last; ++i) std::tie(hi_[i], tri_[i]) = group[i - first];
            continue;
        }
        for (std::size_t i = first + 1; i < last; ++i) {
            const std::uint32_t h = hi_[i], t = tri_[i];
            std::size_t j = i;
            for (; j > first && (hi_[j - 1] > h || (hi_[j - 1] == h && tri_[j - 1] > t)); --j) {
                hi_[j] = hi_[j - 1];
                tri_[j] = tri_[j - 1];
            }
            hi_[j] = h;
            tri_[j] = t;
        }
    }
}

std::span<const std::uint32_t> SideMap::at(Id a, Id b) const {
    const PairKey k = pair_key(a, b);
    if (k.lo + 1 < start_.size() && k.hi < kManyOthers) {
        const auto first = hi_.begin() + static_cast<std::ptrdiff_t>(start_[k.lo]);
        const auto last = hi_.begin() + static_cast<std::ptrdiff_t>(start_[k.lo + 1]);
        const auto [lo, hi] = std::equal_range(first, last, static_cast<std::uint32_t>(k.hi));
        if (lo != hi)
            return {tri_.data() + (lo - hi_.begin()), static_cast<std::size_t>(hi - lo)};
    }
    if (const auto it = extra_.find(k); it != extra_.end()) return it->second;
    return {};
}

std::vector<std::uint32_t> SideMap::others(std::span<const Triangle> triangles) const {
    if (triangles.size() >= kManyOthers) fault("index out of range");
    std::vector<std::uint32_t> out = large_vector(3 * triangles.size(), kNoOther);
    for (std::size_t v = 0; v + 1 < start_.size(); ++v) {
        for (std::size_t i = start_[v], end = start_[v + 1]; i < end;) {
            std::size_t j = i + 1;
            while (j < end && hi_[j] == hi_[i]) ++j;
            const Id h = hi_[i];
            for (std::size_t x = i; x < j; ++x) {
                const std::uint32_t t = tri_[x];
                std::uint32_t other = j - i == 1 ? kNoOther : kManyOthers;
                if (j - i == 2) other = tri_[x == i ? j - 1 : i];
                // A triangle with two sides on this pair is listed twice: at() answers for it.
                if (other == t) other = kManyOthers;
                const Triangle& c = triangles[t];
                const std::array<bool, 3> on{(c[0] == v && c[1] == h) || (c[0] == h && c[1] == v),
                                             (c[1] == v && c[2] == h) || (c[1] == h && c[2] == v),
                                             (c[2] == v && c[0] == h) || (c[2] == h && c[0] == v)};
                const int matches = on[0] + on[1] + on[2];
                for (std::size_t k = 0; k < 3; ++k)
                    if (on[k]) out[3 * t + k] = matches == 1 ? other : kManyOthers;
            }
            i = j;
        }
    }
    return out;
}

void SideMap::add(Id a, Id b, std::vector<std::uint32_t> tris) { extra_[pair_key(a, b)] = std::move(tris); }

}  // namespace qel::facet
