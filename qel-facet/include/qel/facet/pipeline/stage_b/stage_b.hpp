// Stage B: the first recognition stage. It finds the rounds of the planar
// model, screens them, groups them and builds them as chains of exact
// cylinder and cone faces, with a checkpoint after each of its late steps.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/records/recognition_result.hpp"
#include "qel/facet/rounds/shape.hpp"

namespace qel::facet {

struct ProbeFinding;

// Changes the model in place and fills `out` at its end. `tol` is in model
// units, `tol2` the run's angular tolerance in degrees. `probe`, when given, is
// the tolerance probe's finding on `model` as it is now: its rounds and torus
// candidates stand in for round and torus finding when nothing has changed the
// model before them and the settings match (it is then moved from).
void stage_b(RecognitionResult& out, Polyhedron& model, double tol, double tol2, std::uint8_t flags,
             ProbeFinding* probe = nullptr);

// The face QF_FACE names: an unsigned decimal, optionally after "+"; nothing otherwise.
std::optional<Id> traced_face_from(std::optional<std::string_view> text);

// The debug line of every round holding the traced face, on standard error.
void trace_face(std::optional<Id> traced, std::string_view label, const std::vector<Shape>& rounds);

}  // namespace qel::facet
