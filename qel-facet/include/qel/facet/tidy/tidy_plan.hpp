// Planning a tidy around one face: up to three proposals, each tried on the
// model under the journal and rolled back before it is offered.
#pragma once

#include <vector>

#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/tidy/tidy_candidate.hpp"

namespace qel::facet {

// At most three proposals in rank order; the model comes back as it was given.
std::vector<TidyCandidate> plan_tidy(Polyhedron& p, Id face, double plan_tol, double accept_tol);

// The faces a plan works on: the seed and up to 15 faces within three edge
// steps, growing only into faces of 1 to 3999 mesh triangles (planes below 40)
// that are not on a Helicoid.
FaceSet tidy_group(const Polyhedron& p, Id seed);

// The largest distance of one face's mesh points from the surface.
double face_worst_distance(const step::Surface& s, const Polyhedron& p, Id face);

// The Plane faces among set_neighbours.
FaceSet adjacent_planes(const Polyhedron& p, const EdgeFaces& map, const FaceSet& set);

// The triangles of the planes next to the proposal (its faces and `into`) that
// its surface carries better than their plane, reachable from its own
// triangles; one cut per plane, ascending.
std::vector<TidyCut> plan_cuts(const Polyhedron& p, const TidyCandidate& c);

// True when a ranks before b: within plan_tol first, then more faces removed,
// analytic before not, smaller deviation.
bool candidate_order(const TidyCandidate& a, const TidyCandidate& b, double plan_tol);

}  // namespace qel::facet
