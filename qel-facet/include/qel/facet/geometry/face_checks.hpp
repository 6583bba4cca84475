// Face checks spread over the worker threads: each check reads one face of
// the model and nothing else, so the checks may run in any order and on any
// thread; the answers come back in the order asked.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <vector>

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// The weight of a face's loops for the checks: a straight edge use counts 1, a
// curved one, which the checks sample at many points, kCurvedUse.
std::size_t face_check_weight(const Polyhedron& p, Id face);

// Faces of this weight or more (a plate's cap with its hole circles) spread
// their own STEP check over the workers.
bool spreads_its_check(const Polyhedron& p, Id face);

// fails(k) for every check k, where check k reads face faces[k]: 1 where it
// holds. Checks of faces that spread their own check run on the calling
// thread; the others run as items on the workers when they weigh enough
// together, else here.
std::vector<char> run_face_checks(const Polyhedron& p, std::span<const Id> faces,
                                  const std::function<bool(std::size_t)>& fails);

// The live faces for which holds(f) is true, ascending; the faces checked as
// run_face_checks checks them.
std::vector<Id> live_faces_where(const Polyhedron& p, const std::function<bool(Id)>& holds);

}  // namespace qel::facet
