// Directions kept for the question "is one of them parallel to this one?",
// where parallel means |u . w| >= cos 1 degree. The answer is exactly that of
// a scan over all of them, at the cost of a few nearby ones.
//
// Two parallel unit vectors lie close to each other or to each other's
// opposite. The index files each unit vector, and its opposite, in the cell
// of a grid whose cells are wider than that distance, and a query looks only
// at the cells that its own neighbourhood of that size touches. A vector of
// another length (the zero vector, a stored normal that is not unit) goes to
// a list that every query scans, and a query of another length scans every
// kept vector, so that no answer rests on the distance bound.
#pragma once

#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/step/geometry.hpp"

namespace qel::facet {

// The cosine of 1 degree: two unit vectors are parallel from here on.
inline constexpr double kParallelCos = 0.9998476951563913;

class ParallelIndex {
public:
    static constexpr std::uint64_t kNoTag = ~std::uint64_t{0};

    // Whether a kept vector is parallel to d, passing over those tagged
    // `skip` unless it is kNoTag.
    bool any_parallel(const step::Vec3& d, std::uint64_t skip = kNoTag) const {
        const auto hit = [&](std::uint32_t i) {
            return (skip == kNoTag || tags_[i] != skip) && std::fabs(step::dot(d, items_[i])) >= kParallelCos;
        };
        for (const std::uint32_t i : odd_)
            if (hit(i)) return true;
        if (!unit(d)) {
            for (std::uint32_t i = 0; i < items_.size(); ++i)
                if (hit(i)) return true;
            return false;
        }
        const auto span = [](double x) { return std::pair{cell_of(x - kReach), cell_of(x + kReach)}; };
        const auto [x0, x1] = span(d[0]);
        const auto [y0, y1] = span(d[1]);
        const auto [z0, z1] = span(d[2]);
        for (std::int64_t x = x0; x <= x1; ++x)
            for (std::int64_t y = y0; y <= y1; ++y)
                for (std::int64_t z = z0; z <= z1; ++z) {
                    const auto it = cells_.find(key(x, y, z));
                    if (it == cells_.end()) continue;
                    for (const std::uint32_t i : it->second)
                        if (hit(i)) return true;
                }
        return false;
    }

    // Keeps d, with a tag that queries may pass over.
    void add(const step::Vec3& d, std::uint64_t tag = kNoTag) {
        const auto i = static_cast<std::uint32_t>(items_.size());
        items_.push_back(d);
        tags_.push_back(tag);
        if (!unit(d)) {
            odd_.push_back(i);
            return;
        }
        const std::uint64_t own = key_of(d);
        const std::uint64_t opposite = key_of(step::scale(d, -1));
        cells_[own].push_back(i);
        if (opposite != own) cells_[opposite].push_back(i);
    }

    // Keeps d unless a kept vector is parallel to it.
    void add_unless_parallel(const step::Vec3& d) {
        if (!any_parallel(d)) add(d);
    }

    // The kept vectors in the order they were kept.
    const std::vector<step::Vec3>& items() const { return items_; }

private:
    // For parallel u and w of lengths within 1e-6 of 1, |u - w| or |u + w| is
    // at most sqrt(2 (1 - cos 1 degree) + 2e-6) < 0.01751.
    static constexpr double kReach = 0.0176;
    static constexpr double kCell = 0.04;

    static bool unit(const step::Vec3& d) { return std::fabs(step::dot(d, d) - 1) <= 1e-6; }
    static std::int64_t cell_of(double x) { return static_cast<std::int64_t>(std::floor(x / kCell)); }
    // Coordinates of unit vectors give cells within -26 .. 25: a byte per axis.
    static std::uint64_t key(std::int64_t x, std::int64_t y, std::int64_t z) {
        return static_cast<std::uint64_t>(x + 128) | static_cast<std::uint64_t>(y + 128) << 8 |
               static_cast<std::uint64_t>(z + 128) << 16;
    }
    static std::uint64_t key_of(const step::Vec3& d) { return key(cell_of(d[0]), cell_of(d[1]), cell_of(d[2])); }

    std::vector<step::Vec3> items_;
    std::vector<std::uint64_t> tags_;
    std::vector<std::uint32_t> odd_;  // kept vectors not of unit length
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>, IdHash> cells_;
};

}  // namespace qel::facet
