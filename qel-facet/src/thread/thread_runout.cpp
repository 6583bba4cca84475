// The run-out cut of a thread band: facets that reach across the axial level
// of a run-out ramp belong partly to the full thread and partly to its run-out,
// so no one surface fits them. Each is cut along the plane across the axis at
// the level (levels in ramp order, so the parts of one level's cuts are
// candidates at the next), and the cut facet set is assigned to the profile
// again.
#include <string>

#include "facet_cuts.hpp"
#include "qel/core/env.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/thread/thread_build.hpp"

namespace qel::facet {

namespace {

constexpr double kLevelTols = 0.02;  // offsets within this many tol lie on the level
constexpr double kRunoutSnapTols = 0.1;  // a crossing this many tol from an edge end, or an end this near: the end

}  // namespace

std::optional<ThreadBand> cut_runout(Polyhedron& model, const ThreadBand& band, double tol) {
    FaceSet facets = thread_cuts::band_facets(band);
    unsigned count = 0;
    for (const TaperRamp& ramp : band.ramps) {
        const step::Vec3 origin = band.origin, axis = band.axis;
        const double at = ramp.at;
        const thread_cuts::CutSurface level{
            [origin, axis, at](const step::Vec3& p) -> std::optional<double> {
                return step::dot(step::sub(p, origin), axis) - at;
            },
            [](const step::Vec3&, Id) { return true; }, kLevelTols * tol, kRunoutSnapTols * tol};
        const std::vector<Id> crossing = thread_cuts::crossing_facets(model, facets, level);
        const EdgeFaces incidence = edge_faces(model.faces);
        const thread_cuts::Crossings found = thread_cuts::crossings_of(model, facets, crossing, incidence, level);
        count += thread_cuts::apply_cuts(model, facets, crossing, found, level);
    }
    if (count == 0) return std::nullopt;
    if (switch_on("QF_TRACE")) trace_out("thread run-out: " + std::to_string(count) + " facets cut");
    return thread_cuts::reassign(model, band, facets, tol);
}

}  // namespace qel::facet
