/*
 * Indexes the sides of a triangle mesh by their unordered pair of vertex ids, so that the
 * triangles on a side can be looked up, or tabled for all sides at once. The constructor lays the
 * entries out in parallel arrays, grouped by the smaller id and ordered by the larger one, and
 * both lookups rely on that order: at() searches a group by halves, others() scans runs of equal
 * pairs. Pairs added later live in a separate map that only at() reads. A separate helper cuts a
 * list of regions into consecutive parts of similar triangle count.
 */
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
    // Every corner is checked before id32 and triangle_normal see it.
    for (const Id c : tri)
        if (c >= vertices.size()) fault("index out of range");
    return triangle_normal(vertices, {id32(tri[0]), id32(tri[1]), id32(tri[2])});
}

namespace {
constexpr std::size_t kSmallGroup = 16;  // groups up to this size are insertion-sorted in place
}  // namespace

SideMap::SideMap(std::span<const Triangle> triangles, const std::vector<bool>& listed, std::size_t vertex_count)
    : start_(large_vector<std::size_t>(vertex_count + 1, 0)), triangle_count_(triangles.size()) {
    // Ids are stored in 32 bits, so the largest one, a count less one, has to stay below the
    // marker kManyOthers.
    if (triangles.size() > kManyOthers || vertex_count > kManyOthers) fault("index out of range");
    if (listed.size() < triangles.size()) fault("index out of range");
    // Counting sort by the smaller id straight into the entry arrays, then each
    // group ordered by (larger id, triangle). Entries are filled in increasing
    // triangle order, so a stable sort of each group on the larger id suffices:
    // groups are a handful of entries, insertion-sorted in place.
    for (Id t = 0; t < triangles.size(); ++t) {
        // An unlisted triangle gets no entries and its corners go unchecked; others() leaves its
        // sides at kNoOther.
        if (!listed[t]) continue;
        const Triangle& c = triangles[t];
        for (std::size_t k = 0; k < 3; ++k) {
            const Id a = c[k], b = c[k == 2 ? 0 : k + 1];
            if (std::max(a, b) >= vertex_count) fault("index out of range");
            // Counted one slot up, so that the running sum turns start_[v] and start_[v + 1] into
            // the bounds of group v: group sizes 2, 0, 1 give 0, 2, 2, 3.
            ++start_[std::min(a, b) + 1];
        }
    }
    std::partial_sum(start_.begin(), start_.end(), start_.begin());
    hi_ = large_vector<std::uint32_t>(start_.back(), 0);
    tri_ = large_vector<std::uint32_t>(start_.back(), 0);
    side_ = large_vector<std::uint8_t>(start_.back(), 0);
    {
        // The write positions advance in a copy, since start_ must keep the group bounds.
        std::vector<std::size_t> fill(start_.begin(), start_.end() - 1);
        for (Id t = 0; t < triangles.size(); ++t) {
            if (!listed[t]) continue;
            const Triangle& c = triangles[t];
            for (std::size_t k = 0; k < 3; ++k) {
                const Id a = c[k], b = c[k == 2 ? 0 : k + 1];
                const std::size_t at = fill[std::min(a, b)]++;
                hi_[at] = static_cast<std::uint32_t>(std::max(a, b));
                tri_[at] = static_cast<std::uint32_t>(t);
                side_[at] = static_cast<std::uint8_t>(k);
            }
        }
    }
    std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint8_t>> group;  // a large group, sorted whole
    for (std::size_t v = 0; v < vertex_count; ++v) {
        const std::size_t first = start_[v], last = start_[v + 1];
        if (last - first > kSmallGroup) {
            group.clear();
            for (std::size_t i = first; i < last; ++i) group.emplace_back(hi_[i], tri_[i], side_[i]);
            std::stable_sort(group.begin(), group.end(),
                             [](const auto& x, const auto& y) { return std::get<0>(x) < std::get<0>(y); });
            for (std::size_t i = first; i < last; ++i) std::tie(hi_[i], tri_[i], side_[i]) = group[i - first];
            continue;
        }
        for (std::size_t i = first + 1; i < last; ++i) {
            const std::uint32_t h = hi_[i], t = tri_[i];
            const std::uint8_t k = side_[i];
            std::size_t j = i;
            // Strictly greater, so entries with equal larger ids keep their triangle order.
            for (; j > first && hi_[j - 1] > h; --j) {
                hi_[j] = hi_[j - 1];
                tri_[j] = tri_[j - 1];
                side_[j] = side_[j - 1];
            }
            hi_[j] = h;
            tri_[j] = t;
            side_[j] = k;
        }
    }
}

// The span points into this map's own storage, with triangles in increasing order when it comes
// from the arrays. The test on k.hi keeps the cast to 32 bits from cutting an id short and
// matching another pair.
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

std::vector<std::uint32_t> SideMap::others() const {
    if (triangle_count_ >= kManyOthers) fault("index out of range");
    std::vector<std::uint32_t> out = large_vector(3 * triangle_count_, kNoOther);
    // Entries with one pair are runs of equal larger ids within a group; a
    // triangle with two sides on one pair is listed twice, and at() answers for it.
    const std::size_t n = hi_.size();
    // Runs stop at the group's end because the next group may begin with the same larger id under
    // another smaller one.
    for (std::size_t i = 0, group_end = 0, v = 0; i < n;) {
        while (group_end <= i) group_end = start_[++v];
        std::size_t j = i + 1;
        while (j < group_end && hi_[j] == hi_[i]) ++j;
        // If side 2 of triangle 4 is side 0 of triangle 7, slot 14 gets 7 and slot 21 gets 4. A
        // run of one keeps kNoOther.
        if (j - i == 2) {
            const std::uint32_t t = tri_[i], u = tri_[i + 1];
            out[3 * std::size_t{t} + side_[i]] = t == u ? kManyOthers : u;
            out[3 * std::size_t{u} + side_[i + 1]] = t == u ? kManyOthers : t;
        } else if (j - i > 2) {
            for (std::size_t x = i; x < j; ++x) out[3 * std::size_t{tri_[x]} + side_[x]] = kManyOthers;
        }
        i = j;
    }
    return out;
}

// Part k covers regions bounds[k] to bounds[k + 1] - 1. A bound is set once the running sum
// reaches its share of the total, so a large region can pass several and leave empty parts: sizes
// 6, 1, 1 in four parts give 0, 1, 1, 1, 3.
std::vector<std::size_t> triangle_share_bounds(const std::vector<std::vector<Id>>& regions, std::size_t parts) {
    std::size_t total = 0;
    for (const auto& r : regions) total += r.size();
    std::vector<std::size_t> bounds{0};
    bounds.reserve(parts + 1);
    std::size_t sum = 0;
    for (std::size_t r = 0; r < regions.size() && bounds.size() < parts; ++r) {
        sum += regions[r].size();
        while (bounds.size() < parts && sum * parts >= total * bounds.size()) bounds.push_back(r + 1);
    }
    // The last part takes all remaining regions.
    bounds.resize(parts + 1, regions.size());
    return bounds;
}

// Replaces an earlier list added for the pair; at() returns it only when the arrays hold no entry
// for that pair.
void SideMap::add(Id a, Id b, std::vector<std::uint32_t> tris) { extra_[pair_key(a, b)] = std::move(tris); }

}  // namespace qel::facet
