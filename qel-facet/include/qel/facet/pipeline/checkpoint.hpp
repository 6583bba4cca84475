// The diagnostic hook called after every step of a recognition run. With no
// diagnostic switch set it prints nothing; the switches dump timings, bad
// edges, chosen edges, faces, the neighbourhood of a point and the deviation
// of the model from its surfaces. It never changes the model.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

// Starts of the force move engine since the last TIME line; the engine adds one
// at every start, the checkpoint reads and clears it.
extern std::atomic<std::uint64_t> force_count;

// `name` is the step that has just run; `tol` the run's tolerance (model units).
void checkpoint(const Polyhedron& model, double tol, std::string_view name);

}  // namespace qel::facet
