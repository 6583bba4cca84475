// Joining the pieces of a round: a torus face grows by its coaxial cylinder
// and cone rows while their profile stays on one circle near its tube, and a
// plane wedged between two curved faces is cut in two and merged into them.
#pragma once

#include <optional>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/records/recognition_result.hpp"

namespace qel::facet {

// Every torus face takes the coaxial rows whose profile lies on one circle
// close to its tube; the cylinder and cone counters drop by the rows joined.
void join_round_rows(Polyhedron& p, double tol, RecognitionResult& result);

// The faces that use an edge of a loop of a face of `s`, outside `s`, ascending.
// A loop edge without an entry is the internal fault "no entry found for key".
FaceSet face_set_neighbours(const Polyhedron& p, const EdgeFaces& incidence, const FaceSet& s);

// A one-loop plane whose triangles lie on exactly two curved neighbours is cut
// along the chord where the two groups meet and each half merged into the face
// that carries it; the cut and both merges are kept or rolled back together.
void cut_shared_planes(Polyhedron& p, double tol);

// The largest corner distance of mesh triangle t from the surface of face g:
// infinite for a removed face or an undefined distance, a NaN distance as 0.
double triangle_distance(const Polyhedron& p, Id t, Id g);

}  // namespace qel::facet
