// The free-form step of stage B: what the earlier steps left over (slivers,
// refused regions, tiny creased plane pieces) grows into smooth regions, which
// become patches offered in turn to a neighbour's surface, an analytic surface
// fitted to them and last their own height field.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/records/recognition_result.hpp"
#include "qel/facet/rewrite/provider.hpp"
#include "qel/facet/rewrite/rewrite_error.hpp"

namespace qel::facet {

// Changes the model only through offer_surface (and absorb_sphere_pieces with
// flag 0x08). `angle` is the run's angle in degrees; flags 0x01, 0x02 and 0x08
// enable the cylinder, cone and sphere trials. QF_FF_SKIP names one work item
// (counted from 0) to leave untouched.
void apply_freeform(Polyhedron& model, const EdgeIdSet& known_bad, double tol, double angle, std::uint8_t flags,
                    RecognitionResult& result);

// The faces the step starts from, ascending: thin slivers beside a comparable
// sliver, faces made of refused triangles, and plane faces of area at most
// 0.001 bent by more than `angle` against some neighbour.
FaceSet leftover_faces(const Provider& provider, const Polyhedron& model, const std::set<Id>& rejected,
                       double angle, double cos_angle);

}  // namespace qel::facet
