// The commit step: installs a recognised model in the session and recomputes
// every output the host reads about it (STEP text, check bytes, class bytes,
// face ids, corner deviations, thread records, statistics).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "qel/step/geometry.hpp"
#include "state.hpp"

namespace dovrakin {

// Everything the commit step writes, computed before any of it is installed, so
// that a fault while computing leaves the session as it was.
struct CommitOutputs {
    std::vector<std::uint8_t> tri_labels;  // the model's class byte per model triangle
    std::string step;
    std::vector<std::uint8_t> check;
    std::vector<std::uint8_t> tri_kinds;
    std::vector<double> threads;
    std::array<std::uint32_t, 11> stats{};
    std::vector<std::uint32_t> face_ids;
    std::vector<float> dev;
};

// The outputs of `model` against the installed mesh (which must exist). The
// model's edge table is borrowed while the text is written; `model` is as it
// was when this returns or throws.
CommitOutputs commit_outputs(const State& s, Model& model);

// commit_outputs with `mesh` swapped in as the session's STL mesh first. A
// fault swaps it out again and passes on, so the session is as it was; on
// success `mesh` holds the session's previous values.
CommitOutputs commit_outputs_with(State& s, MeshState& mesh, Model& model);

// Installs the model with its outputs; the previous model is dropped. Returns
// the number of faces written.
std::int32_t install_outputs(State& s, Model&& model, CommitOutputs&& outputs);

// commit_outputs then install_outputs. Without a mesh: -1, and neither the
// session nor `model` changes (the caller still holds it).
std::int32_t install_model(State& s, Model&& model);

// The live faces of the solid with every length at the host's scale (to_mm),
// with only the edges they use, renumbered in their order.
qel::step::Brep scale_for_step(const qel::facet::Polyhedron& p);

// Names the product in the FILE_NAME line and marks a fixed set of entity lines.
std::string stamp_header(std::string text);

// The mesh's name, or "dovrakin" when there is none.
std::string model_name(const State& s);

}  // namespace dovrakin
