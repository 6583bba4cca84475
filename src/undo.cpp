// The undo history and the export that steps back one entry.
#include "undo.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "boundary.hpp"
#include "commit.hpp"
#include "dovrakin_core.h"
#include "loading.hpp"
#include "qel/core/fault.hpp"

namespace dovrakin {
namespace {

// The mesh as it was before an edit that changed it, with its display lists
// and bounds, built aside. The diff is checked whole before anything is built.
MeshState restored_mesh(const State& s, const MeshDiff& diff) {
    const std::size_t length = std::min<std::size_t>(triangle_count(s), diff.tri_count_before);
    for (const auto& [id, corners] : diff.replaced)
        if (id >= length) qel::fault("undo names a triangle beyond the mesh");
    MeshState out{{}, {}, diff.selection_before, diff.bodies_before, {}};
    out.positions.assign(s.positions.begin(), s.positions.begin() + static_cast<std::ptrdiff_t>(9 * length));
    for (const auto& [id, corners] : diff.replaced)
        std::copy(corners.begin(), corners.end(), out.positions.begin() + static_cast<std::ptrdiff_t>(9 * id));
    fill_normals(out.positions, out.normals);
    out.bounds = mesh_bounds(out.positions);
    return out;
}

}  // namespace

void push_undo(State& s, UndoSnapshot snapshot) {
    if (s.undo.size() >= undo_limit) {
        s.undo.erase(s.undo.begin());
        if (!s.undo_mesh.empty()) s.undo_mesh.erase(s.undo_mesh.begin());
    }
    s.undo.push_back(std::move(snapshot));
    s.undo_mesh.emplace_back();
}

}  // namespace dovrakin

extern "C" {

int32_t undo(void) {
    return dovrakin::guarded(dovrakin::session_lock(), [&]() -> std::int32_t {
        dovrakin::State& s = dovrakin::state();
        // Without a mesh the snapshot could not be installed: keep it, and the
        // model, for a later undo.
        if (s.undo.empty() || !s.mesh) return -1;
        // The snapshot's outputs are computed against the mesh as it was before
        // the edit, so that mesh is swapped in first. A fault while computing
        // swaps it out again, and the entry stays on the history: the session
        // keeps both its mesh and its model, or gets both back.
        std::optional<dovrakin::MeshState> mesh;
        if (s.undo_mesh.size() == s.undo.size() && s.undo_mesh.back())
            mesh = dovrakin::restored_mesh(s, *s.undo_mesh.back());
        dovrakin::CommitOutputs outputs = mesh ? dovrakin::commit_outputs_with(s, *mesh, s.undo.back())
                                               : dovrakin::commit_outputs(s, s.undo.back());
        dovrakin::UndoSnapshot snapshot = std::move(s.undo.back());
        s.undo.pop_back();
        if (!s.undo_mesh.empty()) s.undo_mesh.pop_back();
        s.tidy_plan.clear();
        s.tol = snapshot.tol_mm;
        return dovrakin::install_outputs(s, std::move(snapshot), std::move(outputs));
    });
}

}  // extern "C"
