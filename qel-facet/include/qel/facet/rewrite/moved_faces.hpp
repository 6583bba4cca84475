// What a trial edit moved: the faces touching a node that was created or moved
// since begin, and the defects such moves leave behind (edges shrunk to nothing
// and short straight legs doubling back in a plane loop).
#pragma once

#include <array>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/polyhedron_incidence.hpp"

namespace qel::facet {

// A node is new when its id is not below the begin table's length; an old node
// has moved when its position differs from its begin position.
bool is_new_node(const Points& begin, Id v);
bool has_moved(const Polyhedron& p, const Points& begin, Id v);

// The live faces, ascending, of which some loop uses an edge with a new or moved end.
std::vector<Id> moved_faces(const Polyhedron& p, const Points& begin);
// The same faces inside an open trial edit (internal fault "no journal"
// without one), without reading every face: the faces the edit changed or
// added are read whole, the others are found from the edges at new or moved
// nodes through `incidence`, which must list their uses as they were at begin.
std::vector<Id> moved_faces(const Polyhedron& p, const Points& begin, const EdgeFaces& incidence);

struct CollapseCandidate {
    Id edge = 0;
    // Zero-length edge: (a, b, b); reversal: the previous node, the node where
    // the loop doubles back, the next node.
    std::array<Id, 3> nodes{};
    bool operator==(const CollapseCandidate&) const = default;
};

// Zero-length candidates first, then reversals, each in the order of the faces,
// loops and uses. Writes a trace line per candidate while QF_TRACE is set.
std::vector<CollapseCandidate> collapse_candidates(const Polyhedron& p, const Points& begin,
                                                   const std::vector<Id>& faces, double tol);

}  // namespace qel::facet
