// convert: weld the mesh (or the selected part of it), build the first
// polyhedron, probe the facets' coarseness, run the recognition pipeline and
// commit the result.
#include <cmath>
#include <optional>
#include <vector>

#include "boundary.hpp"
#include "commit.hpp"
#include "dovrakin_core.h"
#include "qel/core/env.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/mesh/first_polyhedron.hpp"
#include "qel/facet/mesh/weld.hpp"
#include "qel/facet/pipeline/driver.hpp"
#include "state.hpp"

namespace dovrakin {
namespace {

// The triangles to convert: the selected ones in the selection's order, else all.
std::vector<qel::stl::StlTriangle> chosen_triangles(const State& s) {
    if (!s.selection) return s.mesh->triangles;
    std::vector<qel::stl::StlTriangle> chosen;
    chosen.reserve(s.selection->size());
    for (const std::uint64_t id : *s.selection) chosen.push_back(qel::at(s.mesh->triangles, id));
    return chosen;
}

qel::facet::Polyhedron first_polyhedron(const qel::facet::FacetMesh& welded, double tol) {
    return qel::facet::build_polyhedron(welded.vertices, welded.triangles, tol);
}

// The median facet sagitta of the rounds a probe run of round finding finds (0
// with fewer than 20 rounds). Round finding is not part of the library yet, so
// the probe finds no rounds.
double probe_sagitta(const qel::facet::Polyhedron&, double /*tol*/, double /*angle*/) {
    if (qel::switch_on("QF_TRACE")) qel::trace_out("tolerance probe: round finding not built yet, nothing done");
    return 0;
}

// Coarse facets raise the tolerance to half the sagitta, rounded up to 0.001
// model units; nothing when that is not above `t` (or the sagitta is NaN).
std::optional<double> raised_tolerance(double sagitta, double t) {
    if (!(sagitta > 2 * t)) return std::nullopt;
    const double raised = std::ceil(sagitta * 0.5 * 1000) / 1000;
    if (!(raised > t)) return std::nullopt;
    return raised;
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

        qel::facet::FacetMesh welded = qel::facet::weld_facets(dovrakin::chosen_triangles(s));
        if (s.selection)
            for (auto& o : welded.origin) o = qel::at(*s.selection, o);

        double t = tol_mm / 10;
        qel::facet::Polyhedron polyhedron = dovrakin::first_polyhedron(welded, t);
        const double sagitta = dovrakin::probe_sagitta(polyhedron, t, angle);
        if (const auto raised = dovrakin::raised_tolerance(sagitta, t)) {
            polyhedron = dovrakin::first_polyhedron(welded, *raised);
            t = *raised;
        }
        qel::facet::RecognitionResult result =
            qel::facet::run_pipeline(polyhedron, t, angle, static_cast<std::uint8_t>(flags & 0xFF));

        s.tol = t * 10;
        s.undo.clear();
        s.undo_mesh.clear();
        welded.vertices = {};
        welded.triangles = {};
        dovrakin::Model model{std::move(polyhedron), std::move(result), {}, std::move(welded.origin), t * 10, angle};
        return dovrakin::install_model(s, std::move(model));
    });
}

}  // extern "C"
