// The undo history and the export that steps back one entry.
#include "undo.hpp"

#include <algorithm>
#include <cstddef>

#include "boundary.hpp"
#include "commit.hpp"
#include "dovrakin_core.h"
#include "loading.hpp"
#include "qel/core/fault.hpp"

namespace dovrakin {
namespace {

// Writes the mesh back as it was before an edit that changed it, with its
// display lists and bounds. The diff is checked whole before anything changes.
void restore_mesh(State& s, const MeshDiff& diff) {
    const std::size_t length = std::min<std::size_t>(triangle_count(s), diff.tri_count_before);
    for (const auto& [id, corners] : diff.replaced)
        if (id >= length) qel::fault("undo names a triangle beyond the mesh");
    s.positions.resize(9 * length);
    for (const auto& [id, corners] : diff.replaced)
        std::copy(corners.begin(), corners.end(), s.positions.begin() + static_cast<std::ptrdiff_t>(9 * id));
    fill_normals(s.positions, s.normals);
    s.bounds = mesh_bounds(s.positions);
    s.selection = diff.selection_before;
    s.bodies = diff.bodies_before;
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
        if (s.undo_mesh.size() == s.undo.size() && s.undo_mesh.back()) dovrakin::restore_mesh(s, *s.undo_mesh.back());
        // Computed before the entry leaves the history: a fault here loses nothing.
        dovrakin::CommitOutputs outputs = dovrakin::commit_outputs(s, s.undo.back());
        dovrakin::UndoSnapshot snapshot = std::move(s.undo.back());
        s.undo.pop_back();
        if (!s.undo_mesh.empty()) s.undo_mesh.pop_back();
        s.tidy_plan.clear();
        s.tol = snapshot.tol_mm;
        return dovrakin::install_outputs(s, std::move(snapshot), std::move(outputs));
    });
}

}  // extern "C"
