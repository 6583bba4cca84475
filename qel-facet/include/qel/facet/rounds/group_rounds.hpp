// Round groups: rounds whose facets touch, whose axes are parallel and which
// are coaxial or tangent to each other, gathered into connected groups. Within
// a group of several rounds each round is detected again about the dominant
// round's axis and every coaxial run is fitted again together.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "qel/facet/rewrite/provider.hpp"
#include "qel/facet/rounds/element_chains.hpp"
#include "qel/facet/rounds/shape.hpp"

namespace qel::facet {

struct RoundGroup {
    std::vector<Shape> rounds;                                      // ascending input index
    std::vector<std::pair<std::size_t, std::size_t>> tangent_pairs;  // positions in rounds, p < q
};

// The groups of the rounds, ordered by their smallest round index; every
// round is in exactly one group.
std::vector<RoundGroup> group_rounds(const Provider& provider, const std::vector<Shape>& rounds, double tol,
                                     double angle);

// The detections chain_elements runs inside a group: round detection without
// axis snapping and the profile refit with the axis held.
ElementDetection group_detection();

// A round with its axis snapped to the coordinate direction it lies within 2
// degrees of.
struct AxisAlignedRound {
    step::Vec3 centre{};
    step::Vec3 axis{};
    std::vector<Id> facets;
};

// The axis-aligned rounds of all groups (groups in order, rounds in group
// order); nothing in a light run (flag 0x40).
std::vector<AxisAlignedRound> axis_aligned_rounds(const std::vector<RoundGroup>& groups, std::uint8_t flags);

}  // namespace qel::facet
