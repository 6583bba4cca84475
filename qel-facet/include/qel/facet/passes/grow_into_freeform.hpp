// The pass "grow_into_freeform": cylinder and cone faces grow over the
// free-form faces next to them, and a growth is kept only when it breaks
// nothing.
#pragma once

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// Whether face f of the solid fails the loop check because of a trial that
// grew face a into face b, judged against the solid as it was before.
bool newly_faulty(const Polyhedron& p, const Polyhedron& before, Id a, Id b, Id f);

// Tries each (cylinder or cone face, sampled-surface neighbour) pair once and
// keeps the growths that move no node farther than tol, add no bad edge and
// leave no face newly faulty. True when one was kept.
bool grow_into_freeform(Polyhedron& p, double tol);

}  // namespace qel::facet
