// Which rounds may belong together before the torus search grows anything:
// the straight strips (equal quads along the axis that turn through at least
// 30 degrees), the neighbour sets of every round (all touching rounds; short
// and long rounds of similar radius; short rounds reached across a wider,
// perpendicular round) and the order in which the runs try the rounds as seeds.
#pragma once

#include <utility>
#include <vector>

#include "qel/facet/torus/candidate_growth.hpp"

namespace qel::facet {

// Facet id -> index of the last round (in list order) whose facet list holds it.
FacetOwners facet_owners(const std::vector<Shape>& rounds);

// The unit normal and the length of the first side along the round's axis of
// every facet of the round (in list order) that has exactly two sides along
// the axis, of lengths within 1.0001 of each other; other facets yield nothing.
std::vector<std::pair<step::Vec3, double>> straight_sides(const Shape& round, const Provider& provider);

// One flag per round: at least 4 qualifying facets of equal side length (at
// least 0.2, within 1.0001) whose normals turn through at least 30 degrees.
// With QF_TRACE set, prints "straight strip: ..." for each, in round order.
std::vector<bool> straight_strips(const std::vector<Shape>& rounds, const Provider& provider);

// The neighbour sets, one entry per round, indexed like the round list.
struct RoundGraphs {
    std::vector<bool> straight;
    std::vector<RoundKey> all;       // rounds sharing a facet edge
    std::vector<RoundKey> shorts;    // short rounds only: touching short rounds of similar radius
    std::vector<RoundKey> longs;     // long rounds only: touching long rounds of similar radius
    std::vector<RoundKey> extended;  // the short set plus the 8 nearest across rounds
};

// Builds the sets from the provider's facet adjacency; `straight` is the
// result of straight_strips. An empty owner map gives empty sets.
RoundGraphs round_graphs(const std::vector<Shape>& rounds, const Provider& provider, const FacetOwners& owners,
                         std::vector<bool> straight);

// The short rounds of similar radius that short round c reaches across a
// wider round p of its all set whose axis is nearly perpendicular to c's
// (|cos| < 0.2), and that are not in c's short set; a round reached through
// several p comes several times.
std::vector<Id> across_rounds(Id c, const RoundGraphs& graphs, const std::vector<Shape>& rounds);

// All round indices, shortest first (stable: equal lengths keep index
// order). A NaN length is an internal fault.
std::vector<Id> seed_order(const std::vector<Shape>& rounds);

}  // namespace qel::facet
