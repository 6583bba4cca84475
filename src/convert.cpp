// convert: weld the mesh (or the selected part of it), build the first
// polyhedron, probe the facets' coarseness, run the recognition pipeline and
// commit the result.
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "boundary.hpp"
#include "commit.hpp"
#include "dovrakin_core.h"
#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/scale.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/geometry/face_deviation.hpp"
#include "qel/facet/mesh/first_polyhedron.hpp"
#include "qel/facet/mesh/weld.hpp"
#include "qel/facet/pipeline/driver.hpp"
#include "qel/facet/rewrite/sound_model.hpp"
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

// One recognition of the welded mesh at a working tolerance, made sound as
// the commit step will write it.
struct Recognition {
    qel::facet::Polyhedron polyhedron;
    qel::facet::RecognitionResult result;
    std::vector<std::uint32_t> origin;
    double t = 0;
    std::size_t faulty = 0;     // faces the whole-model check could not mend
    std::uint64_t malformed = 0;  // of those, faces with a fault other than a short edge
    double shift = 0;             // share by which the faces move the volume off the mesh's (when none is faulty)
};

// A run whose faces move the solid's volume off the mesh's by more than this
// share is not a sound result while a finer run does better: on a part only a
// few tolerances across, surfaces that each keep within the tolerance (a
// broad cylinder over a round of a few chords) can still cut whole percents
// of it away.
constexpr double kVolumeShift = 0.01;

// Whether the run needs no finer one: no face is faulty and the volume holds.
bool sound(const Recognition& r) { return r.faulty == 0 && std::abs(r.shift) <= kVolumeShift; }

// The shares of the given tolerance tried, in turn, when it leaves faces that
// the whole-model check can neither mend nor put back to facets: rounds and
// steps at the tolerance's scale are meshed with sides shorter than the
// uncertainty the file would state, so no facet may stand for them, while a
// finer tolerance keeps them as faces of their own.
constexpr double kFinerShares[] = {0.4, 0.16};
// The share tried last, only while a face is left malformed: on a noisy scan
// the folds the noise leaves can need it before no face is.
constexpr double kLastShare = 0.064;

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
        // Steps 5 to 8 at working tolerance t: build, probe (which may raise t),
        // recognise, and mend as the commit step will.
        const auto recognise_at = [&](double t) {
            qel::facet::FacetMesh welded = weld();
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
            const qel::facet::SoundReport sound = qel::facet::make_sound_with_repairs(polyhedron, t);
            result.fell_back += sound.fell_back;
            const double shift = sound.left.empty() ? qel::facet::volume_shift(polyhedron) : 0;
            if (qel::switch_on("QF_TRACE"))
                qel::trace_out("recognised at " + std::to_string(qel::to_mm(t)) + " mm: " +
                               std::to_string(sound.left.size()) + " faulty faces left, " +
                               std::to_string(sound.malformed) + " malformed, volume moved " +
                               std::to_string(100 * shift) + " %");
            return dovrakin::Recognition{std::move(polyhedron), std::move(result), std::move(welded.origin), t,
                                         sound.left.size(), sound.malformed, shift};
        };
        const double given = qel::from_mm(tol_mm);
        dovrakin::Recognition best = recognise_at(given);
        const std::uint64_t first_fell_back = best.result.fell_back;
        // A solid with faces the check could not mend, or whose faces move its
        // volume off the mesh's, is made again at a finer tolerance; the first
        // sound result, or else the one with the fewest faulty faces, is kept.
        for (const double share : {dovrakin::kFinerShares[0], dovrakin::kFinerShares[1], dovrakin::kLastShare}) {
            if (dovrakin::sound(best) || (share == dovrakin::kLastShare && best.malformed == 0)) break;
            const double finer = given * share;
            if (!(finer < best.t) || !std::isnormal(finer)) break;
            dovrakin::Recognition again = recognise_at(finer);
            if (!(again.t < best.t)) break;  // the probe raised it back: the same run
            // A run with no faulty face was made again for its volume alone: a
            // finer run is taken when it leaves no faulty face either and keeps
            // nearer the mesh's volume; otherwise the run so far stands.
            if (best.faulty == 0) {
                if (again.faulty > 0 || !(std::abs(again.shift) < std::abs(best.shift))) break;
                best = std::move(again);
                continue;
            }
            // A face whose loops cross or do not close is no face at all, where
            // a short edge only states less than the file's uncertainty: a run
            // that leaves fewer such faces is taken whatever it puts back to
            // facets. On a scan whose noise folds the mesh, a face laid over a
            // fold at the noise's tolerance crosses itself, while the fold's
            // triangles have sides too short to be put back as facets; a finer
            // tolerance makes facets of them.
            if (again.malformed < best.malformed) {
                best = std::move(again);
                continue;
            }
            // A finer run that leaves more malformed faces than the best went
            // below what the mesh bears out: on a scan whose noise is coarser
            // than that tolerance, the regions break into noise-sized pieces
            // whose loops fold. A finer one still breaks them smaller, takes
            // longer with every step and mends nothing the runs so far left.
            if (again.malformed > best.malformed) break;
            // A finer run that puts faces back to facets shows faults that are
            // not of the tolerance's scale: a finer one still only trades them
            // for facet patches (or, below the noise of a scan, for faces the
            // mesh does not bear out), so the runs so far decide, unless they
            // still leave a malformed face.
            if (again.result.fell_back > first_fell_back) {
                if (best.malformed > 0) continue;
                break;
            }
            if (again.malformed == best.malformed && again.faulty < best.faulty) best = std::move(again);
        }
        const double t = best.t;
        s.tol = qel::to_mm(t);
        s.undo.clear();
        s.undo_mesh.clear();
        s.tidy_plan.clear();  // its face ids name faces of the model being replaced
        dovrakin::Model model{std::move(best.polyhedron), std::move(best.result), {}, std::move(best.origin),
                             qel::to_mm(t), angle};
        return dovrakin::install_model(s, std::move(model));
    });
}

}  // extern "C"
