// The clean-up passes that splice a small face into the neighbour carrying it:
// the shared run of edges disappears, the neighbour's loop goes round the small
// face's far side, the neighbour takes its mesh triangles and the small face is
// removed. Both edit without a trial once their tests have passed.
#pragma once

#include <vector>

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// Splices lone plane faces into one carrying neighbour. With `strip` set the
// candidates are narrow straight-sided strips of 3 to 8 sides; otherwise faces
// with a sliver partner (bend `angle_deg`), faces made only of `reported`
// triangles, and tiny faces.
void absorb_lone_facets(Polyhedron& p, double tol, double angle_deg, const std::vector<Id>& reported, bool strip);

// Dissolves thin one-loop plane faces (and, with `freeform`, thin height-field
// faces) into the neighbour whose surface holds the rest of their border
// within 4 tol.
void dissolve_slivers(Polyhedron& p, double tol, bool freeform);

}  // namespace qel::facet
