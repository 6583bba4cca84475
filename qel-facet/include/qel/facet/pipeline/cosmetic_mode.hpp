// The cosmetic-thread opening of the pipeline: threads found on a throw-away
// copy become plain cylinders at their crest (with cones at their chamfers) on
// the real model, and their numbers go into the run's thread records.
#pragma once

#include <cstdint>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/records/recognition_result.hpp"

namespace qel::facet {

// Finds the threads after a light run on a copy, snaps the thread nodes of
// `model` onto their cylinders, rebuilds it with each thread's triangles kept
// apart, offers the cylinders and cones, and runs the pipeline on the result
// with the thread flags cleared. Without a thread only that last run happens.
RecognitionResult cosmetic_thread_mode(Polyhedron& model, double tol, double angle, std::uint8_t flags);

// Removes, round by round, every node between two straight edges that run on
// in one line (within tol / 100) from the faces' loops, joining the two edges
// into one. The model must have no open journal.
void dissolve_straight_nodes(Polyhedron& model, double tol);

}  // namespace qel::facet
