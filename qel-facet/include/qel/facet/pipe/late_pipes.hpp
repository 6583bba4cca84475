// The late-pipes step: tubes whose cylinder and torus faces fit their mesh
// poorly, refitted as pipes together with the small faces beside them.
#pragma once

#include <cstdint>
#include <map>

#include "qel/facet/polyhedron.hpp"
#include "qel/step/geometry.hpp"

namespace qel::facet {

// The number of pipes written.
std::uint64_t late_pipes(Polyhedron& p, double tol);

// Area-weighted unit normals of the face's triangle corners, by vertex id;
// a vertex whose normals cancel exactly is left out.
std::map<Id, step::Vec3> late_pipe_face_normals(const Polyhedron& p, Id face);

}  // namespace qel::facet
