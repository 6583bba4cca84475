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

// Which nodes are new or have moved since begin, found in one pass over the
// vertex table: the checks of one edit ask about the nodes of every loop they
// read, and a table of flags answers without reading two positions each time.
// It describes the solid as it was when made.
class NodeChanges {
public:
    NodeChanges(const Polyhedron& p, const Points& begin);
    // The same found from a list of the old nodes the edit may have written
    // (every old node it moved among them, in any order): only those are
    // compared with their begin positions, not the whole table.
    NodeChanges(const Polyhedron& p, const Points& begin, const std::vector<Id>& written);
    // New or moved; a node past the table made is new.
    bool changed(Id v) const { return v < marked_.size() ? static_cast<bool>(marked_[v]) : true; }
    // Old and moved, as has_moved counts it.
    bool old_moved(Id v) const { return v < old_ && v < marked_.size() && marked_[v]; }
    // Whether any old node moved.
    bool any_old_moved() const { return any_old_moved_; }
    bool operator==(const NodeChanges&) const = default;

private:
    std::vector<bool> marked_;
    std::size_t old_ = 0;
    bool any_old_moved_ = false;
};

// The live faces, ascending, of which some loop uses an edge with a new or moved end.
std::vector<Id> moved_faces(const Polyhedron& p, const Points& begin);
// The same faces inside an open trial edit (internal fault "no journal"
// without one), without reading every face: the faces the edit changed or
// added are read whole, the others are found from the edges at new or moved
// nodes through `incidence`, which must list their uses as they were at begin.
std::vector<Id> moved_faces(const Polyhedron& p, const Points& begin, const EdgeFaces& incidence);
// The same with the node changes already found.
std::vector<Id> moved_faces(const Polyhedron& p, const Points& begin, const NodeChanges& nodes,
                            const EdgeFaces& incidence);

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
// The same with the node changes already found; with no old node moved there is none.
std::vector<CollapseCandidate> collapse_candidates(const Polyhedron& p, const Points& begin, const NodeChanges& nodes,
                                                   const std::vector<Id>& faces, double tol);

}  // namespace qel::facet
