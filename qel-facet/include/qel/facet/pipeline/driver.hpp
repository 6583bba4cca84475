// The recognition pipeline: an opening stage, then the named passes in their
// fixed order, each followed by a checkpoint.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/records/recognition_result.hpp"
#include "qel/facet/rewrite/sound_model.hpp"

namespace qel::facet {

struct ProbeFinding;

// The flags byte of a run.
namespace flags {
inline constexpr std::uint8_t cylinders = 0x01;
inline constexpr std::uint8_t cones = 0x02;
inline constexpr std::uint8_t tori = 0x04;
inline constexpr std::uint8_t spheres = 0x08;
inline constexpr std::uint8_t helical = 0x10;
inline constexpr std::uint8_t blend = 0x20;
inline constexpr std::uint8_t light = 0x40;
inline constexpr std::uint8_t cosmetic = 0x80;
}  // namespace flags

// Number of checkpoints every run calls: "stage A", "stage B" and one per pass.
inline constexpr int pipeline_checkpoints = 36;

// The opening stage of a run.
enum class Opening { stage_b, helical, cosmetic };
Opening opening_of(std::uint8_t flags);

// The passes whose gates let them work under `flags`, in run order; the
// checkpoint of every pass runs all the same.
std::vector<std::string_view> passes_at_work(std::uint8_t flags);

// Turns the planar pieces of `model` into the recognised face model, in place.
// `tol` is in model units, `angle` in degrees. `probe`, when given, is the
// tolerance probe's finding on `model` as it is now; stage B may move from it.
RecognitionResult run_pipeline(Polyhedron& model, double tol, double angle, std::uint8_t flags,
                               ProbeFinding* probe = nullptr);

// The whole-model check, with tooth straightening as the first mend of a
// malformed face: a thin tooth or spike that the check's own merges and node
// moves leave in a loop goes to the neighbour beside it, and the face keeps its
// surface instead of falling back to facets.
SoundReport make_sound_with_repairs(Polyhedron& p, double tol);

}  // namespace qel::facet
