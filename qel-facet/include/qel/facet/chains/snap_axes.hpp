// Exact tangency of a chain's rounds: cylinder axes moved onto their side
// planes and tangent partners, then the common tangent plane of every partner
// pair recorded as a side plane of both links.
#pragma once

#include <utility>
#include <vector>

#include "qel/facet/chains/link.hpp"

namespace qel::facet {

using LinkPair = std::pair<Id, Id>;

// Moves the centres of cylindrical links that lie within 2 tol of tangency onto
// it and records the partner pairs' tangent planes. A pair naming a link beyond
// the list is an internal fault.
void snap_axes(std::vector<Link>& links, const std::vector<LinkPair>& pairs, double tol);

}  // namespace qel::facet
