// Congruent copies: carrying a recognised surface over to an unrecognised copy
// of the same feature elsewhere on the model.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qel/core/hash.hpp"
#include "qel/facet/polyhedron.hpp"
#include "qel/facet/polyhedron_incidence.hpp"

namespace qel::facet {

// Three quantised values: a triangle's sorted side lengths in steps of `step`, or
// a position in cells of `tol`.
using TwinKey = std::array<std::int64_t, 3>;

struct TwinEntry {
    Id tri = 0;   // mesh triangle id
    Id face = 0;  // the recognised face it belongs to
    bool operator==(const TwinEntry&) const = default;
};

// Keyed items in one flat list, sorted by key; the items of one key keep the
// order in which they were made.
template <class V>
using KeyedList = std::vector<std::pair<TwinKey, V>>;

// The items of `key` in a keyed list, in their order.
template <class V>
std::span<const std::pair<TwinKey, V>> items_of(const KeyedList<V>& list, const TwinKey& key) {
    const auto from = std::lower_bound(list.begin(), list.end(), key,
                                       [](const std::pair<TwinKey, V>& a, const TwinKey& k) { return a.first < k; });
    const auto to = std::upper_bound(from, list.end(), key,
                                     [](const TwinKey& k, const std::pair<TwinKey, V>& a) { return k < a.first; });
    return {from, to};
}

struct TwinIndex {
    KeyedList<TwinEntry> shapes;  // each key's entries by face, ascending
    KeyedList<Id> cells;          // each cell's vertex ids, ascending
    double step = 0;  // 0.05 * tol
    double tol = 0;
};

// Indexes the triangles of the live Cylinder, Cone, Torus and Sphere faces whose
// kind bit (0x01, 0x02, 0x04, 0x08) is set in `kinds`, one entry per face and
// signature, and every vertex by its cell.
TwinIndex index_twins(const Polyhedron& model, double tol, std::uint8_t kinds);

struct Twin {
    FaceSet region;        // the faces the carried surface covers, `face` among them
    step::Surface surface; // the indexed face's surface moved onto `face`
};

// For face `face`: an indexed face whose mesh has the same shape, and its surface
// carried back by the rigid motion between the two, when every node of `face`
// lies within `limit` of it; the region grows over faces of `allowed` that fit too.
std::optional<Twin> find_twins(const TwinIndex& index, const Polyhedron& model, Id face, const FaceSet& allowed,
                               const EdgeFaces& edge_map, double limit);

}  // namespace qel::facet
