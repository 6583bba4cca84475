// convert: weld the mesh (or the selected part of it), build the first
// polyhedron, probe the facets' coarseness, run the recognition pipeline and
// commit the result.
#include <cmath>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "boundary.hpp"
#include "commit.hpp"
#include "dovrakin_core.h"
#include "qel/core/fault.hpp"
#include "qel/core/scale.hpp"
#include "qel/facet/mesh/first_polyhedron.hpp"
#include "qel/facet/mesh/weld.hpp"
#include "qel/facet/pipeline/driver.hpp"
#include "qel/facet/torus/find_tori.hpp"
#include "state.hpp"

namespace dovrakin {
namespace {

// The corners of the selected triangles in the selection's order (the whole
// mesh is welded in place).
std::vector<float> chosen_positions(const State& s) {
    std::vector<float> chosen;
    chosen.reserve(9 * s.selection->size());
    for (const std::uint64_t id : *s.selection) {
        if (id >= triangle_count(s)) qel::fault("selection names a triangle beyond the mesh");
        const auto first = s.positions.begin() + static_cast<std::ptrdiff_t>(9 * id);
        chosen.insert(chosen.end(), first, first + 9);
    }
    return chosen;
}

// The first polyhedron, built over the welded vertices and triangles themselves:
// only the triangles' STL ids stay with `welded`.
qel::facet::Polyhedron first_polyhedron(qel::facet::FacetMesh& welded, double tol) {
    return qel::facet::build_polyhedron(std::move(welded.vertices), std::move(welded.triangles), tol);
}

}  // namespace
}  // namespace dovrakin

using dovrakin::State;

extern "C" {

int32_t convert(double tol_mm, double angle, uint32_t flags) {
    return dovrakin::guarded(dovrakin::session_lock(), [&]() -> std::int32_t {
        State& s = dovrakin::state();
        if (!s.mesh) return -1;
        // A tolerance that is not a positive length or an angle that is not a
        // number cannot drive recognition.
        if (!(tol_mm > 0) || !std::isfinite(tol_mm) || !std::isfinite(angle)) return -1;

        const auto weld = [&s] {
            qel::facet::FacetMesh welded = s.selection ? qel::facet::weld_positions(dovrakin::chosen_positions(s))
                                                       : qel::facet::weld_positions(s.positions);
            if (s.selection)
                for (auto& o : welded.origin) o = qel::facet::origin_id(qel::at(*s.selection, o));
            return welded;
        };
        qel::facet::FacetMesh welded = weld();
        double t = qel::from_mm(tol_mm);
        qel::facet::Polyhedron polyhedron = dovrakin::first_polyhedron(welded, t);
        // The probe's rounds and tori serve stage B as well unless the
        // tolerance is raised, which welds again (the same mesh gives the same
        // tables) and rebuilds the polyhedron.
        std::optional<qel::facet::ProbeFinding> probe = qel::facet::probe_shapes(polyhedron, t, angle);
        if (const auto raised = qel::facet::raised_tolerance(probe->found.median_sagitta, t)) {
            probe.reset();
            polyhedron = qel::facet::Polyhedron();  // not held while its successor is built
            welded = weld();
            polyhedron = dovrakin::first_polyhedron(welded, *raised);
            t = *raised;
        }
        qel::facet::RecognitionResult result = qel::facet::run_pipeline(
            polyhedron, t, angle, static_cast<std::uint8_t>(flags & 0xFF), probe ? &*probe : nullptr);
        probe.reset();

        s.tol = qel::to_mm(t);
        s.undo.clear();
        s.undo_mesh.clear();
        s.tidy_plan.clear();  // its face ids name faces of the model being replaced
        dovrakin::Model model{std::move(polyhedron), std::move(result), {}, std::move(welded.origin), qel::to_mm(t),
                             angle};
        return dovrakin::install_model(s, std::move(model));
    });
}

}  // extern "C"
