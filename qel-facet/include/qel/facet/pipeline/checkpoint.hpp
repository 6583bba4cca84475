// The diagnostic hook called after every step of a recognition run. With no
// diagnostic switch set it prints nothing; the switches dump timings, bad
// edges, chosen edges, faces, the neighbourhood of a point and the deviation
// of the model from its surfaces. It never changes the model.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// `name` is the step that has just run; `tol` the run's tolerance (model units).
// Hands the allocator's free pages back to the system first.
void checkpoint(const Polyhedron& model, double tol, std::string_view name);

// The hook after one feature inside a step (a chain of the chain step): the
// diagnostic dumps alone. Handing pages back walks the allocator's free lists,
// whose length grows with the model, so done per feature it made a step's cost
// grow with the square of the features; the step's own checkpoint does it.
void feature_checkpoint(const Polyhedron& model, double tol, std::string_view name);

// The QF_TRACE line of a step whose work is still to come.
void not_built(std::string_view step);

// A model point in millimetres (model units x 10) as "[x, y, z]" with
// `decimals` fixed decimals, as the pipeline's trace lines print points.
std::string point_mm_text(const step::Vec3& p, int decimals);

}  // namespace qel::facet
