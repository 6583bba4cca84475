// Two kinds of strips fit a round but are not what the fit says: a cone fan
// (flat facets whose long edges all run towards one apex, fitted as a
// cylinder) and a false cone (a tapered fit to facets whose long edges are all
// parallel). Both show in the rulings: per facet the edge that runs most
// nearly along the round's axis.
#pragma once

#include <vector>

#include "qel/facet/rewrite/provider.hpp"
#include "qel/facet/rounds/shape.hpp"

namespace qel::facet {

struct Ruling {
    step::Vec3 midpoint{};
    step::Vec3 direction{};  // unit, direction . axis >= 0
};

// At most one ruling per facet, in the order of the round's facets: the edge
// covering at least a quarter of the round's length that runs most nearly
// along the axis.
std::vector<Ruling> facet_rulings(const Provider& provider, const Shape& round);

// The largest angle in degrees between a ruling direction and their mean; 0
// for fewer than two rulings.
double ruling_spread(const std::vector<Ruling>& rulings);

// A narrow cylinder round whose rulings converge on one apex. With QF_TRACE
// set, a round whose rulings spread more than 4 degrees prints one line.
bool is_cone_fan(const Provider& provider, const Shape& round);

// A cone round whose rulings stay parallel within a tenth of a degree where its
// taper and sweep would turn them by a degree or more.
bool has_parallel_rulings(const Provider& provider, const Shape& round);

}  // namespace qel::facet
