// The pipeline driver: the opening (cosmetic threads, helical threads or stage
// B), then the 34 named passes in their fixed order, each behind its gate on
// the flags and each followed by its checkpoint, whether it ran or not.
#include "qel/facet/pipeline/driver.hpp"

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "qel/core/env.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/arcs/arc_seams.hpp"
#include "qel/facet/blends/corner_blends.hpp"
#include "qel/facet/blends/loft_tubes.hpp"
#include "qel/facet/blends/rolling_balls.hpp"
#include "qel/facet/freeform/absorb.hpp"
#include "qel/facet/passes/align_teeth.hpp"
#include "qel/facet/passes/bend_arc_ends.hpp"
#include "qel/facet/passes/chord_patches.hpp"
#include "qel/facet/passes/edge_collapses.hpp"
#include "qel/facet/passes/fair_borders.hpp"
#include "qel/facet/passes/grow_into_freeform.hpp"
#include "qel/facet/passes/force_merges.hpp"
#include "qel/facet/passes/free_creases.hpp"
#include "qel/facet/passes/harmonize_copies.hpp"
#include "qel/facet/passes/helicoid_ranges.hpp"
#include "qel/facet/passes/loop_cleanup.hpp"
#include "qel/facet/rewrite/own_triangles.hpp"
#include "qel/facet/passes/merge_coplanar.hpp"
#include "qel/facet/segment/merge_same_surface.hpp"
#include "qel/facet/passes/fillet_caps.hpp"
#include "qel/facet/passes/plane_fillets.hpp"
#include "qel/facet/passes/smooth_teeth.hpp"
#include "qel/facet/passes/take_islands.hpp"
#include "qel/facet/passes/outline_repairs.hpp"
#include "qel/facet/passes/pipe_seams.hpp"
#include "qel/facet/passes/common_radius.hpp"
#include "qel/facet/passes/restore_sampled_nodes.hpp"
#include "qel/facet/passes/retooth.hpp"
#include "qel/facet/passes/round_rows.hpp"
#include "qel/facet/passes/row_faces.hpp"
#include "qel/facet/passes/snap_radius.hpp"
#include "qel/facet/passes/tangent_seams.hpp"
#include "qel/facet/passes/sphere_pieces.hpp"
#include "qel/facet/passes/splices.hpp"
#include "qel/facet/pipe/late_pipes.hpp"
#include "qel/facet/pipeline/checkpoint.hpp"
#include "qel/facet/pipeline/cosmetic_mode.hpp"
#include "qel/facet/pipeline/stage_b/stage_b.hpp"
#include "qel/facet/pipeline/helical_stage.hpp"

namespace qel::facet {
namespace {

// What the steps of one run share.
struct Run {
    Polyhedron& model;
    double tol;
    double angle;
    std::uint8_t flags;
    RecognitionResult result;
    std::shared_ptr<const Points> start_positions;  // the vertex table right after "stage A"
    std::set<Id> corners;  // the faces corner_blends made; empty while it does not run
    ProbeFinding* probe;   // the tolerance probe's finding on the unchanged model, if any
};


// The vertex table as it is now, to be kept unchanged. Mostly the build left
// every vertex where it first put it: the build positions are then shared
// instead of copied. Compared bit for bit, so that even the sign of a zero
// coordinate is kept.
std::shared_ptr<const Points> positions_now(const Polyhedron& model) {
    const Points& now = model.vertices;
    if (model.orig && model.orig->size() == now.size() &&
        (now.empty() || std::memcmp(model.orig->data(), now.data(), now.size() * sizeof(step::Vec3)) == 0))
        return model.orig;
    return std::make_shared<const Points>(now);
}

using Gate = bool (*)(std::uint8_t flags);

bool always(std::uint8_t) { return true; }
bool not_light(std::uint8_t f) { return (f & flags::light) == 0; }
bool blend(std::uint8_t f) { return (f & (flags::blend | flags::light)) == flags::blend; }
bool blend_any_run(std::uint8_t f) { return (f & flags::blend) != 0; }
bool sphere_pieces(std::uint8_t f) { return (f & (flags::spheres | flags::light)) == flags::spheres; }
bool chord_patches(std::uint8_t f) { return not_light(f) && blend_any_run(f); }
bool arc_seams(std::uint8_t f) { return not_light(f) && !switch_on("QF_NO_ARC_SEAMS"); }

struct Step {
    const char* name;
    Gate gate;
    void (*run)(Run&, const char* name);
};

// "collapse_reversals" runs inside "remove_fins"; its own step has no work.
void nothing(Run&, const char*) {}
void merge_coplanar_step(Run& r, const char*) { merge_coplanar(r.model, r.tol); }
void merge_same_surface_step(Run& r, const char*) {
    merge_same_surface(r.model, r.tol, r.result);
    join_round_rows(r.model, r.tol, r.result);
    cut_shared_planes(r.model, r.tol);
}
void absorb_sphere_pieces_step(Run& r, const char*) {
    const std::vector<Id> bad = bad_edges(r.model.faces);
    const EdgeIdSet known_bad(bad.begin(), bad.end());
    EdgeFaces incidence = edge_faces(r.model.faces);
    absorb_sphere_pieces(r.model, known_bad, r.tol, r.result, incidence);
}
void dissolve_row_planes_step(Run& r, const char*) { dissolve_row_planes(r.model, r.tol); }
void remove_fins_step(Run& r, const char*) {
    collapse_reversals(r.model, r.tol);
    remove_fins(r.model, r.tol);
}
void collapse_upright_step(Run& r, const char*) { collapse_upright(r.model, r.tol); }
void unfold_step(Run& r, const char*) { unfold(r.model, r.tol); }
void drop_spikes_step(Run& r, const char*) { drop_spikes(r.model); }
void straighten_tangent_seams_step(Run& r, const char*) { straighten_tangent_seams(r.model, r.tol, r.corners); }
void own_triangles_step(Run& r, const char*) { own_triangles(r.model, r.tol); }
// A change by any of the three absorb steps reruns the outline clean-up trio.
void absorb_freeform_step(Run& r, const char*) {
    if (!absorb_freeform_carried(r.model, r.tol, r.angle, r.result.blend_tris)) return;
    drop_spikes(r.model);
    straighten_tangent_seams(r.model, r.tol, r.corners);
    own_triangles(r.model, r.tol);
}
void absorb_empty_step(Run& r, const char*) { absorb_empty(r.model, r.tol); }
void collapse_short_step(Run& r, const char*) { collapse_short(r.model, r.tol); }
void harmonize_copies_step(Run& r, const char*) { harmonize_copies(r.model, r.tol); }
void flatten_freeform_step(Run& r, const char*) { flatten_freeform(r.model, r.tol); }
void merge_near_coplanar_step(Run& r, const char*) { merge_near_coplanar(r.model, r.tol); }
void absorb_lone_facets_step(Run& r, const char*) {
    absorb_lone_facets(r.model, r.tol, r.angle, r.result.blend_tris, true);
}
void dissolve_slivers_step(Run& r, const char*) { dissolve_slivers(r.model, r.tol, true); }
void corner_blends_step(Run& r, const char*) { r.corners = corner_blends(r.model, r.tol, r.result); }
void loft_tubes_step(Run& r, const char*) { loft_tubes(r.model, r.tol); }
void absorb_carried_spheres_step(Run& r, const char*) { absorb_carried_spheres(r.model, r.tol); }
// Late pipes open the pass when blend work is on; the fillets between planes
// and the coaxial cones follow; the same-surface merge and the plane alignment
// close it.
void plane_fillets_step(Run& r, const char*) {
    if (blend(r.flags)) {
        const std::uint64_t pipes = late_pipes(r.model, r.tol);
        if (switch_on("QF_TRACE")) trace_out("late pipes: " + std::to_string(pipes));
    }
    const std::uint64_t fillets = plane_fillets(r.model, r.tol);
    if (switch_on("QF_TRACE")) trace_out("plane fillets: " + std::to_string(fillets));
    coaxial_cones(r.model, r.tol);
    merge_same_surface(r.model, r.tol, r.result);
    align_teeth(r.model, r.tol);
    if (blend(r.flags)) take_islands(r.model, r.tol);
}
// Islands go to their carrying faces before the fillet caps are fitted.
void fillet_caps_step(Run& r, const char*) {
    const std::uint64_t islands = take_islands(r.model, r.tol);
    if (switch_on("QF_TRACE")) trace_out("take_islands: " + std::to_string(islands));
    const std::uint64_t caps = fillet_caps(r.model, r.tol, r.result);
    if (switch_on("QF_TRACE")) trace_out("fillet_caps: " + std::to_string(caps) + " caps");
}
void retooth_step(Run& r, const char*) {
    retooth(r.model, r.tol);
    if (r.flags & flags::blend) free_creases(r.model, r.tol);
    restore_sampled_nodes(r.model, *r.start_positions, r.tol);
    snap_radius(r.model, r.tol);
    common_radius(r.model, r.tol);
    align_teeth(r.model, r.tol);
}
void retooth_pipes_step(Run& r, const char*) {
    retooth(r.model, r.tol);
    const std::uint64_t pairs = switch_on("QF_NO_TEETH") ? 0 : smooth_teeth(r.model, r.tol);
    if (switch_on("QF_TRACE")) trace_out("smooth_teeth: " + std::to_string(pairs) + " pairs");
}
void unspike_step(Run& r, const char*) { snap_arc_nodes(r.model, r.tol); }
// A kept growth can leave spiky outlines: the outline repairs run once more.
void grow_into_freeform_step(Run& r, const char*) {
    if (grow_into_freeform(r.model, r.tol)) unspike_faces(r.model, r.tol);
}
void fair_borders_step(Run& r, const char*) {
    const std::uint64_t chains = fair_borders(r.model, r.tol);
    if (switch_on("QF_TRACE")) trace_out("fair_borders: " + std::to_string(chains) + " chains");
}
void rolling_balls_step(Run& r, const char*) {
    const std::uint64_t fillets = ball::rolling_balls(r.model, r.tol);
    if (switch_on("QF_TRACE")) trace_out("rolling_balls: " + std::to_string(fillets) + " fillets");
}
void arc_seams_step(Run& r, const char*) {
    const std::uint64_t runs = qel::facet::arc_seams(r.model, r.tol);
    if (switch_on("QF_TRACE")) trace_out("arc_seams: " + std::to_string(runs) + " runs");
}
void bend_arc_ends_step(Run& r, const char*) { bend_arc_ends(r.model, r.tol); }
void bound_chord_patches_step(Run& r, const char*) { bound_chord_patches(r.model, r.tol); }
// Seams and ranges with blend work, light runs included; helicoid ranges always.
void pipe_seams_step(Run& r, const char*) {
    if (r.flags & flags::blend) {
        seam_closed_pipes(r.model);
        fit_ranges(r.model, r.tol);
    }
    widen_helicoid_ranges(r.model);
}

// The passes in run order. A gate that fails skips the work, never the checkpoint.
constexpr Step passes[] = {
    {"merge_coplanar", not_light, merge_coplanar_step},
    {"merge_same_surface", not_light, merge_same_surface_step},
    {"absorb_sphere_pieces", sphere_pieces, absorb_sphere_pieces_step},
    {"harmonize_copies", not_light, harmonize_copies_step},
    {"flatten_freeform", not_light, flatten_freeform_step},
    {"merge_near_coplanar", not_light, merge_near_coplanar_step},
    {"absorb_lone_facets", not_light, absorb_lone_facets_step},
    {"remove_fins", always, remove_fins_step},
    {"collapse_reversals", always, nothing},
    {"collapse_upright", always, collapse_upright_step},
    {"unfold", always, unfold_step},
    {"drop_spikes", always, drop_spikes_step},
    {"dissolve_slivers", blend_any_run, dissolve_slivers_step},
    {"corner_blends", blend, corner_blends_step},
    {"loft_tubes", blend, loft_tubes_step},
    {"absorb_carried_spheres", not_light, absorb_carried_spheres_step},
    {"dissolve_row_planes", not_light, dissolve_row_planes_step},
    {"straighten_tangent_seams", not_light, straighten_tangent_seams_step},
    {"own_triangles", always, own_triangles_step},
    {"absorb_freeform/carried", not_light, absorb_freeform_step},
    {"absorb_empty", not_light, absorb_empty_step},
    {"retooth", not_light, retooth_step},
    {"unspike", not_light, unspike_step},
    {"grow_into_freeform", blend, grow_into_freeform_step},
    {"collapse_short", not_light, collapse_short_step},
    {"rolling_balls", blend, rolling_balls_step},
    {"fillet_caps", blend, fillet_caps_step},
    {"plane_fillets", not_light, plane_fillets_step},
    {"retooth pipes", blend, retooth_pipes_step},
    {"fair_borders", not_light, fair_borders_step},
    {"arc_seams", arc_seams, arc_seams_step},
    {"bend_arc_ends", not_light, bend_arc_ends_step},
    {"bound_chord_patches", chord_patches, bound_chord_patches_step},
    {"pipe_seams/fit_ranges", always, pipe_seams_step},
};
static_assert(std::size(passes) + 2 == pipeline_checkpoints);

void opening(Run& run) {
    switch (opening_of(run.flags)) {
    case Opening::cosmetic: run.result = cosmetic_thread_mode(run.model, run.tol, run.angle, run.flags); break;
    case Opening::helical: helical_thread(run.result, run.model, run.tol, run.angle, run.flags); break;
    case Opening::stage_b: stage_b(run.result, run.model, run.tol, run.angle, run.flags, run.probe); break;
    }
}

std::uint64_t live_spheres(const Polyhedron& p) {
    std::uint64_t n = 0;
    for (const auto& face : p.faces)
        if (face && std::holds_alternative<step::Sphere>(face->surface)) ++n;
    return n;
}

}  // namespace

Opening opening_of(std::uint8_t f) {
    if (f & flags::cosmetic) return Opening::cosmetic;
    if ((f & (flags::helical | flags::light)) == flags::helical) return Opening::helical;
    return Opening::stage_b;
}

std::vector<std::string_view> passes_at_work(std::uint8_t f) {
    std::vector<std::string_view> out;
    for (const Step& step : passes)
        if (step.gate(f)) out.emplace_back(step.name);
    return out;
}

RecognitionResult run_pipeline(Polyhedron& model, double tol, double angle, std::uint8_t flags,
                               ProbeFinding* probe) {
    Run run{model, tol, angle, flags, {}, {}, {}, probe};
    checkpoint(model, tol, "stage A");
    run.start_positions = positions_now(model);
    opening(run);
    checkpoint(model, tol, "stage B");
    for (const Step& step : passes) {
        if (step.gate(flags)) step.run(run, step.name);
        checkpoint(model, tol, step.name);
    }
    run.result.spheres = live_spheres(model);
    return std::move(run.result);
}

}  // namespace qel::facet
