// Repairing one suspect face (a face that fails the face check): six repairs in
// a fixed order, each a trial edit kept only when fewer faces around are
// suspect than before.
#pragma once

#include <optional>
#include <string>

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// Nothing when a repair was kept; otherwise the refusal text, with the solid
// as it was.
std::optional<std::string> fix_face(Polyhedron& p, Id face, double tol);

}  // namespace qel::facet
