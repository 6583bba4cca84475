// Congruent copies: carrying a recognised surface over to an unrecognised copy
// of the same feature elsewhere on the model.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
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

struct TwinIndex {
    std::unordered_map<TwinKey, std::vector<TwinEntry>, IntHash> shapes;
    std::unordered_map<TwinKey, std::vector<Id>, IntHash> cells;  // vertex ids, ascending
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
