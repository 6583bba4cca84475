// The face-edit frame. Everything an edit writes into the session (undo entry,
// moved, tol, grown, moved-vertex lists, commit outputs) is computed before the
// first of it is stored, so a fault anywhere leaves the session as it was.
#include "face_edit.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "commit.hpp"
#include "face_region.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/scale.hpp"
#include "undo.hpp"

namespace dovrakin {

double kept_tol(const Model& m) { return std::max(m.tol_mm, 0.0); }

std::vector<double> tolerance_rungs(double t, double top) {
    std::vector<double> rungs;
    for (const double r : {t, 2 * t, 4 * t, 8 * t})
        if (r == t || r <= top) rungs.push_back(r);
    return rungs;
}

std::optional<qel::facet::FaceSet> edit_region(const State& s, std::uint32_t stl_triangle) {
    if (!s.mesh) return std::nullopt;
    return face_region(s, stl_triangle);
}

EditOutcome kept_tol_outcome(const Model& m, std::variant<double, std::string> result) {
    if (auto* why = std::get_if<std::string>(&result)) return std::move(*why);
    return EditDone{qel::to_mm(std::get<double>(result)), kept_tol(m), true, std::nullopt};
}

void moved_corners(const Model& m, const qel::facet::Points& before, std::vector<std::int32_t>& idx,
                   std::vector<float>& pos) {
    idx.clear();
    pos.clear();
    const auto& p = m.polyhedron;
    for (std::size_t i = 0; i < p.triangles.size(); ++i) {
        const auto stl = static_cast<std::uint32_t>(qel::at(m.tri_origin, i));
        for (std::uint32_t k = 0; k < 3; ++k) {
            const qel::facet::Id v = p.triangles[i][k];
            const qel::step::Vec3& now = qel::at(p.vertices, v);
            // A vertex made by the edit had no place before: it counts as moved.
            // Exact comparison: a NaN coordinate counts as a change.
            if (v < before.size() && now[0] == before[v][0] && now[1] == before[v][1] && now[2] == before[v][2])
                continue;
            idx.push_back(static_cast<std::int32_t>(3u * stl + k));
            for (int c = 0; c < 3; ++c) pos.push_back(static_cast<float>(qel::to_mm(now[c])));
        }
    }
}

std::int32_t run_edit(State& s, const EditBackend& backend) {
    UndoSnapshot snapshot = clone_model(*s.model);
    const qel::facet::Points before = s.model->polyhedron.vertices;
    Model working = std::move(*s.model);
    s.model.reset();
    EditDone done;
    std::vector<std::int32_t> idx;
    std::vector<float> pos;
    std::optional<CommitOutputs> outputs;
    try {
        EditOutcome outcome = backend(working);
        if (auto* why = std::get_if<std::string>(&outcome)) {
            s.why = std::move(*why);
            s.model = std::move(working);
            return 1;
        }
        done = std::get<EditDone>(outcome);
        working.tol_mm = done.tol_mm;
        if (done.report_moves) moved_corners(working, before, idx, pos);
        outputs = commit_outputs(s, working);
    } catch (...) {
        // The snapshot is the model as it was before the call: it goes back.
        s.model = std::move(snapshot);
        throw;
    }
    push_undo(s, std::move(snapshot));
    s.moved = done.moved_mm;
    s.tol = done.tol_mm;
    if (done.grown) s.grown = *done.grown;
    if (done.report_moves) {
        s.moves_idx = std::move(idx);
        s.moves_pos = std::move(pos);
    }
    install_outputs(s, std::move(working), std::move(*outputs));
    return 0;
}

}  // namespace dovrakin
