// The tidy exports. `tidy` plans on a copy of the model, so that a fault while
// planning leaves the session's model untouched, and publishes the plan;
// `tidy_apply` applies one row of it through the face-edit frame.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <variant>

#include "boundary.hpp"
#include "dovrakin_core.h"
#include "face_edit.hpp"
#include "face_region.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/scale.hpp"
#include "qel/core/sorting.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/tidy/tidy_apply.hpp"
#include "qel/facet/tidy/tidy_plan.hpp"

namespace dovrakin {
namespace {

constexpr double kAcceptFloorMm = 0.2;  // the accept tolerance is at least this (mm), capped at 2 t

double kind_code(const qel::step::Surface& s) {
    switch (qel::step::kind_of(s)) {
        case qel::step::SurfaceKind::Plane: return 5;
        case qel::step::SurfaceKind::Cylinder: return 1;
        case qel::step::SurfaceKind::Cone: return 2;
        case qel::step::SurfaceKind::Torus: return 3;
        case qel::step::SurfaceKind::Sphere: return 4;
        default: return 8;
    }
}

// The model triangles a proposal covers: those of its faces and of its cuts.
std::vector<qel::facet::Id> covered(const qel::facet::Polyhedron& p, const TidyCandidate& c) {
    std::vector<qel::facet::Id> tris = qel::facet::tris_of_faces(p.tris, c.faces);
    for (const auto& cut : c.cuts) tris.insert(tris.end(), cut.tris.begin(), cut.tris.end());
    qel::sort_distinct(tris);
    return tris;
}

}  // namespace
}  // namespace dovrakin

using dovrakin::EditDone;
using dovrakin::EditOutcome;
using dovrakin::Model;
using dovrakin::State;

extern "C" {

int32_t tidy(uint32_t tri) {
    return dovrakin::guarded(dovrakin::session_lock(), [&]() -> std::int32_t {
        State& s = dovrakin::state();
        if (!s.model) return -1;
        const auto region = dovrakin::face_region(s, tri);
        if (!region || region->empty()) return -1;
        const Model& m = *s.model;
        const double t = m.tol_mm;
        qel::facet::Polyhedron work = qel::facet::clone_polyhedron(m.polyhedron);
        std::vector<dovrakin::TidyCandidate> plan =
            qel::facet::plan_tidy(work, *region->begin(), qel::from_mm(t),
                                  qel::from_mm(std::min(2 * t, std::max(t, dovrakin::kAcceptFloorMm))));
        std::vector<double> info;
        std::vector<std::uint32_t> tris;
        for (const auto& c : plan) {
            const auto ids = dovrakin::covered(m.polyhedron, c);
            info.insert(info.end(), {static_cast<double>(qel::facet::faces_removed(c)), dovrakin::kind_code(c.surface),
                                     qel::to_mm(c.dev), qel::to_mm(c.work_tol), static_cast<double>(ids.size())});
            for (const auto id : ids) tris.push_back(static_cast<std::uint32_t>(qel::at(m.tri_origin, id)));
        }
        const auto count = static_cast<std::int32_t>(plan.size());
        s.tidy_plan = std::move(plan);
        s.tidy_info = std::move(info);
        s.tidy_tris = std::move(tris);
        return count;
    });
}

int32_t tidy_apply(uint32_t tri, uint32_t row) {
    dovrakin::TidyCandidate cand;
    const std::int32_t first = dovrakin::guarded(dovrakin::session_lock(), [&]() -> std::int32_t {
        State& s = dovrakin::state();
        if (row >= s.tidy_plan.size()) return -1;
        cand = s.tidy_plan[row];
        return 0;
    });
    if (first != 0) return first;
    // The row was copied: another call may change the plan from here on.
    const std::int32_t cleared = dovrakin::guarded(dovrakin::session_lock(), [&]() -> std::int32_t {
        dovrakin::state().tidy_plan.clear();
        return 0;
    });
    if (cleared != 0) return cleared;
    return dovrakin::guarded(dovrakin::session_lock(), [&]() -> std::int32_t {
        State& s = dovrakin::state();
        if (!s.model || !dovrakin::edit_region(s, tri)) return -1;
        return dovrakin::run_edit(s, [&](Model& m) -> EditOutcome {
            qel::facet::ForceResult r = qel::facet::apply_tidy_candidate(m.polyhedron, cand);
            if (auto* why = std::get_if<std::string>(&r)) return std::move(*why);
            const double t = m.tol_mm;
            const double new_tol = std::isnan(cand.work_tol) ? t : std::max(t, qel::to_mm(cand.work_tol));
            return EditDone{qel::to_mm(std::get<double>(r)), new_tol, true, std::nullopt};
        });
    });
}

}  // extern "C"
