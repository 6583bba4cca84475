// The frame every face edit shares: the model is taken out of the session, a
// copy is kept for undo, the backend changes the model, and on success the
// copy goes on the undo history and the model is installed with fresh outputs;
// on refusal the model goes back as it was and the reason goes to `why`.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "boundary.hpp"
#include "state.hpp"

namespace dovrakin {

// What a backend reports when its edit is done.
struct EditDone {
    double moved_mm = 0;                // the largest displacement, host scale
    double tol_mm = 0;                  // the tolerance the model is installed with
    bool report_moves = false;          // rebuild moves_idx / moves_pos
    std::optional<std::int32_t> grown;  // written to `grown` when present
};
using EditOutcome = std::variant<EditDone, std::string>;
using EditBackend = std::function<EditOutcome(Model&)>;

// Runs the backend on the session's model (which must exist, with a mesh
// loaded). 0 done, 1 refused. An internal fault, wherever it happens, puts the
// model back as it was before the call and leaves the undo history and every
// output untouched before it is passed on.
std::int32_t run_edit(State& s, const EditBackend& backend);

// The display corners (3 x STL triangle + corner) whose node moved from
// `before`, with their new positions at host scale.
void moved_corners(const Model& m, const qel::facet::Points& before, std::vector<std::int32_t>& idx,
                   std::vector<float>& pos);

// The face region of an edit: nothing without a mesh (an edit could not be
// installed) or when no face covers the triangle.
std::optional<qel::facet::FaceSet> edit_region(const State& s, std::uint32_t stl_triangle);

// The outcome of a backend that keeps the model's tolerance: its displacement
// (model units) with the moved-vertex report, or its refusal text.
EditOutcome kept_tol_outcome(const Model& m, std::variant<double, std::string> result);

// The rungs of a tolerance ladder (mm): t, 2t, 4t and 8t, each raised rung only
// when it is at most `top`.
std::vector<double> tolerance_rungs(double t, double top);

// max(model tolerance, 0): the tolerance that the edits keeping the model's
// tolerance install it with.
double kept_tol(const Model& m);

// A whole edit export around backend(region, model): the session lock, the
// face region of the STL triangle (-1 without one, or without a mesh) and the
// frame.
template <class Backend>
std::int32_t region_edit(std::uint32_t stl_triangle, Backend backend) {
    return guarded(session_lock(), [&]() -> std::int32_t {
        State& s = state();
        const auto region = edit_region(s, stl_triangle);
        if (!region) return -1;
        return run_edit(s, [&](Model& m) -> EditOutcome { return backend(*region, m); });
    });
}

}  // namespace dovrakin
