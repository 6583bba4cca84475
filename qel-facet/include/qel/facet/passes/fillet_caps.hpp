// Fillet caps: where a pipe fillet runs into an extrusion wall, the patch of
// small curved faces beside both becomes one height-field face.
#pragma once

#include <cstdint>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/records/recognition_result.hpp"

namespace qel::facet {

// The number of caps replaced. Caps are found first (the model unchanged),
// then each is fitted and offered as "fillet cap".
std::uint64_t fillet_caps(Polyhedron& p, double tol, RecognitionResult& result);

}  // namespace qel::facet
