// What the first-polyhedron build needs to know about mesh triangles: their
// normal and area, and which triangles share a side.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <unordered_map>
#include <vector>

#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/mesh/planar_regions.hpp"
#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// triangle_normal for a triangle of 64-bit vertex ids; a corner beyond the
// vertex table is an internal fault.
TriangleNormal mesh_triangle_normal(std::span<const step::Vec3> vertices, const Triangle& tri);

// True when the three corners are distinct.
inline bool distinct_corners(const Triangle& t) { return t[0] != t[1] && t[1] != t[2] && t[2] != t[0]; }

// Each unordered vertex pair -> the listed triangles that have it as a side, in
// increasing triangle id. Built once in linear time, grouped by the smaller
// vertex id, so lookups never depend on a hash table's order. Pairs added later
// go to a small overflow table.
class SideMap {
public:
    // `listed[t]` selects the triangles that enter the map; every corner of a
    // listed triangle must be below `vertex_count`. Ids are kept in 32 bits: 2^32
    // or more triangles or vertices are an internal fault.
    SideMap(std::span<const Triangle> triangles, const std::vector<bool>& listed, std::size_t vertex_count);

    // The triangles with side {a, b}; empty when the pair is no key.
    std::span<const std::uint32_t> at(Id a, Id b) const;
    bool contains(Id a, Id b) const { return !at(a, b).empty(); }
    // Makes {a, b} a key listing `tris` (used only for pairs that are no key yet).
    void add(Id a, Id b, std::vector<std::uint32_t> tris);

    static constexpr std::uint32_t kNoOther = ~std::uint32_t{0};    // the side is no other triangle's
    static constexpr std::uint32_t kManyOthers = kNoOther - 1;      // ask at() for the list
    // For side k of each listed triangle t (entry 3t + k, sides in sides_of
    // order): the one other listed triangle with that side, or kNoOther or
    // kManyOthers. Entries of triangles not listed are kNoOther. Pairs added
    // later are not seen. kManyOthers or more triangles are an internal fault.
    std::vector<std::uint32_t> others() const;

private:
    std::vector<std::size_t> start_;    // per smaller vertex id: first entry, plus an end marker
    std::vector<std::uint32_t> hi_;     // larger vertex id of each entry
    std::vector<std::uint32_t> tri_;    // triangle of each entry
    std::vector<std::uint8_t> side_;    // which side of its triangle each entry is (sides_of order)
    std::size_t triangle_count_ = 0;
    std::unordered_map<PairKey, std::vector<std::uint32_t>, PairKeyHash> extra_;
};

// A side map and its SideMap::others over triangles that have not changed
// since it was made, listing the triangles with distinct corners: the first
// build makes one for the touching bodies and hands it on to the region
// growth, which takes it where it lists the same triangles.
struct KnownSides {
    SideMap map;
    std::vector<std::uint32_t> others;
    std::size_t vertex_count = 0;
};

// Bounds that split the regions 0..n-1 into `parts` runs of consecutive
// regions holding about as many triangles each (parts + 1 of them, the first
// 0 and the last n): a region larger than a run's share makes one alone, so
// the regions of a large face do not load one run with many others.
std::vector<std::size_t> triangle_share_bounds(const std::vector<std::vector<Id>>& regions, std::size_t parts);

// The working arrays of boundary_loops, kept by a caller that walks many
// regions so that they are allocated once.
struct BoundaryScratch {
    std::vector<std::uint64_t> sides, present, open;
    std::vector<Id> ends, group_vertex;
    std::vector<std::size_t> group_begin, group_top, group_first, starts;
};

// What tells a region's open sides without searching its sides: the one other
// triangle across each side (SideMap::others of the triangles) and the region of
// each triangle. A side is interior when the one other triangle is in the same
// region and runs the side the other way; only a side with many others is
// searched for among the region's sides.
struct RegionNeighbours {
    std::span<const std::uint32_t> others;
    std::span<const Id> region_of;
    Id region = 0;  // the region whose loops are walked
};

// boundary_edges into flat storage: each loop's vertex ids are appended to
// `nodes`, and the size of `nodes` after it to `loop_ends`. With `neighbours`,
// `ids` must be all of that region's triangles.
void boundary_loops(std::span<const Triangle> triangles, std::span<const Id> ids, BoundaryScratch& scratch,
                    std::vector<Id>& nodes, std::vector<std::size_t>& loop_ends,
                    const RegionNeighbours* neighbours = nullptr);

// grow_regions, also handing out SideMap::others of the triangles it built;
// with `known`, the side map of these triangles, whose others it may take.
std::vector<std::vector<Id>> grow_regions(std::span<const step::Vec3> vertices, std::span<const Triangle> triangles,
                                          double tol, const Labels* labels, std::vector<std::uint32_t>& others,
                                          KnownSides* known = nullptr);

// Whether p lies within `dist` of the line through s and e at a parameter
// strictly between `lo` and `hi` (0 at s, 1 at e).
// Inline: the first build asks it three times for every triangle.
inline bool point_on_segment(const step::Vec3& p, const step::Vec3& s, const step::Vec3& e, double lo, double hi,
                             double dist) {
    const step::Vec3 d = step::sub(e, s);
    const step::Vec3 sp = step::sub(p, s);
    const double t = step::dot(sp, d) / std::max(step::dot(d, d), 1e-300);
    return t > lo && t < hi && step::norm(step::sub(sp, step::scale(d, t))) < dist;
}

// The three sides of a triangle in the order (c0, c1), (c1, c2), (c2, c0).
inline std::array<std::array<Id, 2>, 3> sides_of(const Triangle& t) {
    return {{{t[0], t[1]}, {t[1], t[2]}, {t[2], t[0]}}};
}

}  // namespace qel::facet
