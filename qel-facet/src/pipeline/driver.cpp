// The pipeline driver: the opening (cosmetic threads, helical threads or stage
// B), then the 34 named passes in their fixed order, each behind its gate on
// the flags and each followed by its checkpoint, whether it ran or not. The
// pass table lists every call a pass makes.
#include "qel/facet/pipeline/driver.hpp"

#include <array>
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
#include "qel/facet/passes/thread_tips.hpp"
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

// What the passes of one run share.
struct Run {
    Polyhedron& model;
    double tol;
    double angle;
    std::uint8_t flags;
    RecognitionResult result;
    std::shared_ptr<const Points> start_positions;  // the vertex table right after "stage A"
    std::set<Id> corners;  // the faces corner_blends made; empty while it does not run
    ProbeFinding* probe;   // the tolerance probe's finding on the unchanged model, if any
    bool changed = false;  // whether a reporting call of the current pass changed the model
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

// What a call needs beyond its pass's gate.
using Condition = bool (*)(const Run& run);
bool anyway(const Run&) { return true; }
bool with_blend(const Run& r) { return blend_any_run(r.flags); }
bool after_change(const Run& r) { return r.changed; }

// One pass call.
struct Call {
    void (*run)(Run&) = nullptr;
    Condition when = anyway;
};

// A pass: its checkpoint's name (the name traces and checkpoint files show),
// its gate and the calls it makes, in order; the unused tail of `calls` is empty.
struct Pass {
    const char* name;
    Gate gate;
    std::array<Call, 6> calls;
};

void count_line(const char* what, std::uint64_t n, const char* unit = "") {
    if (switch_on("QF_TRACE")) trace_out(std::string(what) + ": " + std::to_string(n) + unit);
}

// The passes in run order. A gate that fails skips the calls, never the
// checkpoint. A call that may change the model without a count says whether it
// did in `changed`.
constexpr Pass passes[] = {
    {"merge_coplanar", not_light, {{{[](Run& r) { merge_coplanar(r.model, r.tol); }}}}},
    {"merge_same_surface", not_light,
     {{{[](Run& r) { merge_same_surface(r.model, r.tol, r.result); }},
       {[](Run& r) { join_round_rows(r.model, r.tol, r.result); }},
       {[](Run& r) { cut_shared_planes(r.model, r.tol); }}}}},
    {"absorb_sphere_pieces", sphere_pieces,
     {{{[](Run& r) {
         const std::vector<Id> bad = bad_edges(r.model.faces);
         const EdgeIdSet known_bad(bad.begin(), bad.end());
         EdgeFaces incidence = edge_faces(r.model.faces);
         absorb_sphere_pieces(r.model, known_bad, r.tol, r.result, incidence);
     }}}}},
    {"harmonize_copies", not_light, {{{[](Run& r) { harmonize_copies(r.model, r.tol); }}}}},
    {"flatten_freeform", not_light, {{{[](Run& r) { flatten_freeform(r.model, r.tol); }}}}},
    {"merge_near_coplanar", not_light, {{{[](Run& r) { merge_near_coplanar(r.model, r.tol); }}}}},
    {"absorb_lone_facets", not_light,
     {{{[](Run& r) { absorb_lone_facets(r.model, r.tol, r.angle, r.result.blend_tris, true); }}}}},
    // The reversal collapse runs first here; its own checkpoint follows this
    // one with nothing between.
    {"remove_fins", always,
     {{{[](Run& r) { collapse_reversals(r.model, r.tol); }}, {[](Run& r) { remove_fins(r.model, r.tol); }}}}},
    {"collapse_reversals", always, {}},
    {"collapse_upright", always, {{{[](Run& r) { collapse_upright(r.model, r.tol); }}}}},
    {"unfold", always, {{{[](Run& r) { unfold(r.model, r.tol); }}}}},
    {"drop_spikes", always, {{{[](Run& r) { drop_spikes(r.model); }}}}},
    {"dissolve_slivers", blend_any_run, {{{[](Run& r) { dissolve_slivers(r.model, r.tol, true); }}}}},
    {"corner_blends", blend, {{{[](Run& r) { r.corners = corner_blends(r.model, r.tol, r.result); }}}}},
    {"loft_tubes", blend, {{{[](Run& r) { loft_tubes(r.model, r.tol); }}}}},
    {"absorb_carried_spheres", not_light, {{{[](Run& r) { absorb_carried_spheres(r.model, r.tol); }}}}},
    {"dissolve_row_planes", not_light, {{{[](Run& r) { dissolve_row_planes(r.model, r.tol); }}}}},
    {"straighten_tangent_seams", not_light,
     {{{[](Run& r) { straighten_tangent_seams(r.model, r.tol, r.corners); }}}}},
    {"own_triangles", always, {{{[](Run& r) { own_triangles(r.model, r.tol); }}}}},
    // A change by any of the three absorbs reruns the outline clean-up trio.
    {"absorb_freeform/carried", not_light,
     {{{[](Run& r) { r.changed = absorb_freeform(r.model, r.tol, r.angle, r.result.blend_tris) || r.changed; }},
       {[](Run& r) { r.changed = absorb_carried(r.model, r.tol, r.angle) || r.changed; }},
       {[](Run& r) { r.changed = absorb_thread_bits(r.model, r.tol) || r.changed; }},
       {[](Run& r) { drop_spikes(r.model); }, after_change},
       {[](Run& r) { straighten_tangent_seams(r.model, r.tol, r.corners); }, after_change},
       {[](Run& r) { own_triangles(r.model, r.tol); }, after_change}}}},
    {"absorb_empty", not_light, {{{[](Run& r) { absorb_empty(r.model, r.tol); }}}}},
    {"retooth", not_light,
     {{{[](Run& r) { retooth(r.model, r.tol); }},
       {[](Run& r) { free_creases(r.model, r.tol); }, with_blend},
       {[](Run& r) { restore_sampled_nodes(r.model, *r.start_positions, r.tol); }},
       {[](Run& r) { snap_radius(r.model, r.tol); }},
       {[](Run& r) { common_radius(r.model, r.tol); }},
       {[](Run& r) { align_teeth(r.model, r.tol); }}}}},
    {"unspike", not_light,
     {{{[](Run& r) { snap_arc_nodes(r.model, r.tol); }}, {[](Run& r) { unspike_faces(r.model, r.tol); }}}}},
    // A kept growth can leave spiky outlines: the outline repairs run once more.
    {"grow_into_freeform", blend,
     {{{[](Run& r) { r.changed = grow_into_freeform(r.model, r.tol); }},
       {[](Run& r) { unspike_faces(r.model, r.tol); }, after_change}}}},
    {"collapse_short", not_light, {{{[](Run& r) { collapse_short(r.model, r.tol); }}}}},
    {"rolling_balls", blend,
     {{{[](Run& r) { count_line("rolling_balls", ball::rolling_balls(r.model, r.tol), " fillets"); }}}}},
    // Islands go to their carrying faces before the fillet caps are fitted.
    {"fillet_caps", blend,
     {{{[](Run& r) { count_line("take_islands", take_islands(r.model, r.tol)); }},
       {[](Run& r) { count_line("fillet_caps", fillet_caps(r.model, r.tol, r.result), " caps"); }}}}},
    // Late pipes open the pass when blend work is on; the fillets between
    // planes and the coaxial cones follow; the same-surface merge and the plane
    // alignment close it.
    {"plane_fillets", not_light,
     {{{[](Run& r) { count_line("late pipes", late_pipes(r.model, r.tol)); }, with_blend},
       {[](Run& r) { count_line("plane fillets", plane_fillets(r.model, r.tol)); }},
       {[](Run& r) { coaxial_cones(r.model, r.tol); }},
       {[](Run& r) { merge_same_surface(r.model, r.tol, r.result); }},
       {[](Run& r) { align_teeth(r.model, r.tol); }},
       {[](Run& r) { take_islands(r.model, r.tol); }, with_blend}}}},
    {"retooth pipes", blend,
     {{{[](Run& r) { retooth(r.model, r.tol); }},
       {[](Run& r) {
           count_line("smooth_teeth", switch_on("QF_NO_TEETH") ? 0 : smooth_teeth(r.model, r.tol), " pairs");
       }}}}},
    {"fair_borders", not_light,
     {{{[](Run& r) { count_line("fair_borders", fair_borders(r.model, r.tol), " chains"); }}}}},
    {"arc_seams", arc_seams,
     {{{[](Run& r) { count_line("arc_seams", qel::facet::arc_seams(r.model, r.tol), " runs"); }}}}},
    {"bend_arc_ends", not_light, {{{[](Run& r) { bend_arc_ends(r.model, r.tol); }}}}},
    {"bound_chord_patches", chord_patches, {{{[](Run& r) { bound_chord_patches(r.model, r.tol); }}}}},
    // Seams and ranges with blend work, light runs included; helicoid ranges always.
    {"pipe_seams/fit_ranges", always,
     {{{[](Run& r) { seam_closed_pipes(r.model); }, with_blend},
       {[](Run& r) { fit_ranges(r.model, r.tol); }, with_blend},
       {[](Run& r) { split_thread_tips(r.model, r.tol); }},
       {[](Run& r) { widen_helicoid_ranges(r.model); }}}}},
};
static_assert(std::size(passes) + 2 == pipeline_checkpoints);

void opening(Run& run) {
    switch (opening_of(run.flags)) {
    case Opening::cosmetic: run.result = cosmetic_thread_mode(run.model, run.tol, run.angle, run.flags); break;
    case Opening::helical: helical_thread(run.result, run.model, run.tol, run.angle, run.flags, run.probe); break;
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
    for (const Pass& pass : passes)
        if (pass.gate(f)) out.emplace_back(pass.name);
    return out;
}

RecognitionResult run_pipeline(Polyhedron& model, double tol, double angle, std::uint8_t flags,
                               ProbeFinding* probe) {
    Run run{model, tol, angle, flags, {}, {}, {}, probe};
    checkpoint(model, tol, "stage A");
    run.start_positions = positions_now(model);
    opening(run);
    checkpoint(model, tol, "stage B");
    for (const Pass& pass : passes) {
        run.changed = false;
        if (pass.gate(flags))
            for (const Call& call : pass.calls)
                if (call.run && call.when(run)) call.run(run);
        checkpoint(model, tol, pass.name);
    }
    run.result.spheres = live_spheres(model);
    return std::move(run.result);
}

SoundReport make_sound_with_repairs(Polyhedron& p, double tol) {
    return make_sound(p, tol, [](Polyhedron& q, Id f, double t) {
        // The edge map covers the whole solid: made only for a face with a
        // tooth or a thin corner. Teeth are offered first, thin corners after.
        const bool tooth = has_tooth(q, f, t), thin = has_tooth(q, f, t, true);
        if (!tooth && !thin) return false;
        RepairIncidence incidence(q);
        if (tooth && take_teeth(q, f, t, incidence) > 0) return true;
        return thin && is_live_face(q, f) && take_teeth(q, f, t, incidence, true) > 0;
    });
}

}  // namespace qel::facet
