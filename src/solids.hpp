// Which shells of a converted solid are voids: closed shells that lie inside
// another shell and face into the cavity they bound.
#pragma once

#include "qel/facet/polyhedron.hpp"
#include "qel/step/geometry.hpp"
#include "qel/step/step_writer.hpp"

namespace dovrakin {

// The voids among the shells of `brep`, whose faces are the live faces of `p`
// in id order, for write_step. The mesh triangles of each shell's faces judge
// it: a shell whose triangles enclose a negative volume (they face inwards)
// is a void of the smallest shell facing outwards that holds it; a shell that
// no such shell holds stays a solid. Empty when no shell is a void.
qel::step::VoidOf void_shells(const qel::step::Brep& brep, const qel::facet::Polyhedron& p);

}  // namespace dovrakin
