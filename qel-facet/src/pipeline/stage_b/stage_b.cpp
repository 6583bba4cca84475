/*
 * Turns the flat facets of a model into curved faces by running the recognisers in a fixed order.
 * Shapes are first found on a read-only view of the plane faces, then screened, filtered, snapped
 * and grouped into chains; after that view is gone, blends, chains and the remaining surfaces are
 * written into the model one step after another. The bits of flags choose which steps run. Counts,
 * messages and leftover triangles gather in one result that later steps read as well as extend, so
 * the order of the calls matters.
 */
#include "qel/facet/pipeline/stage_b/stage_b.hpp"

#include <algorithm>
#include <charconv>
#include <string>
#include <unordered_set>

#include "qel/core/env.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/passes/splices.hpp"
#include "qel/facet/pipeline/checkpoint.hpp"
#include "qel/facet/pipeline/stage_b/apply_freeform.hpp"
#include "qel/facet/pipeline/stage_b/chains_step.hpp"
#include "qel/facet/pipeline/stage_b/fan_cones.hpp"
#include "qel/facet/pipeline/stage_b/freeform_rings.hpp"
#include "qel/facet/pipeline/stage_b/junctions.hpp"
#include "qel/facet/pipeline/stage_b/loft_screen.hpp"
#include "qel/facet/pipeline/stage_b/pipes_extrusions.hpp"
#include "qel/facet/pipeline/stage_b/revolutions_step.hpp"
#include "qel/facet/pipeline/stage_b/round_screening.hpp"
#include "qel/facet/pipeline/stage_b/round_snapping.hpp"
#include "qel/facet/pipeline/stage_b/spheres_tori.hpp"
#include "qel/facet/pipeline/stage_b/threads_step.hpp"
#include "qel/facet/pipeline/stage_b/twins_step.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/rewrite/provider.hpp"
#include "qel/facet/rounds/blend_rows.hpp"
#include "qel/facet/rounds/find_shapes.hpp"
#include "qel/facet/rounds/group_rounds.hpp"
#include "qel/facet/torus/find_tori.hpp"

namespace qel::facet {
namespace {

// A step whose recognisers are still to come does nothing and says so.

// The rounds whose indices are not in `drop`, in their order.
std::vector<Shape> without_indices(std::vector<Shape> rounds, const std::unordered_set<Id, IdHash>& drop) {
    // The indices in drop refer to the list as passed in, so it must not be reordered or filtered
    // in between. With three rounds and drop holding 1, the first and third remain.
    std::vector<Shape> out;
    for (std::size_t i = 0; i < rounds.size(); ++i)
        if (!drop.contains(i)) out.push_back(std::move(rounds[i]));
    return out;
}

// The round-groups stretch: groups, their traces, and the chains they become.
std::vector<Chain> chains_of_groups(const Provider& provider, const std::vector<Shape>& rounds, double tol, double tol2,
                                    std::optional<Id> traced, std::uint8_t flags,
                                    std::vector<AxisAlignedRound>& axis_aligned) {
    std::vector<Chain> chains;
    std::vector<RoundGroup> groups = group_rounds(provider, rounds, tol, tol2);
    // Has to come before the loop, which moves the rounds out of the groups.
    axis_aligned = axis_aligned_rounds(groups, flags);
    for (RoundGroup& group : groups) {
        trace_face(traced, "in a chain", group.rounds);
        Chain chain{std::move(group.rounds), {}};
        // The rounds moved over as a whole in their order, so the pairs carry over without
        // renumbering.
        for (const auto& [p, q] : group.tangent_pairs) chain.joints.emplace_back(p, q);
        chains.push_back(std::move(chain));
    }
    return chains;
}

}  // namespace

std::optional<Id> traced_face_from(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    std::string_view t = *text;
    // std::from_chars does not accept a leading plus, so one is removed here: "+12" gives 12,
    // while "+" alone and "++12" give nothing.
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    Id value = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    // The error code catches text that is no number or too large for Id; the end check catches
    // trailing characters, so "12a" is refused instead of read as 12.
    if (ec != std::errc{} || end != t.data() + t.size()) return std::nullopt;
    return value;
}

// Prints a line for each round that holds the traced face. Printing nothing at one label after a
// line at the previous one shows between which steps the face was lost.
void trace_face(std::optional<Id> traced, std::string_view label, const std::vector<Shape>& rounds) {
    if (!traced) return;
    for (const Shape& s : rounds) {
        if (std::find(s.facets.begin(), s.facets.end(), *traced) == s.facets.end()) continue;
        trace_err("DBG face " + std::to_string(*traced) + " " + std::string(label) + ": shape n=" +
                  std::to_string(s.facets.size()) + " r=" + fixed_text(s.r * 10, 4) + " len=" +
                  fixed_text(s.len * 10, 3) + " sweep=" + fixed_text(s.sweep, 1) + " full=" +
                  (s.full ? "true" : "false") + " cone=" + (s.is_cone() ? "true" : "false") + " at " +
                  point_mm_text(s.centre, 2));
    }
}

// The probe may be null. When its finding is reused it is moved out, so the caller must not read
// it afterwards.
void stage_b(RecognitionResult& out, Polyhedron& model, double tol, double tol2, std::uint8_t flags,
             ProbeFinding* probe) {
    const bool light = (flags & 0x40) != 0;
    RecognitionResult result;
    // The order of the tests matters: fan_cones runs only if its bit is set and the light bit is
    // not. A true answer also rules out reusing the probe's finding below.
    const bool fans_offered = (flags & 0x02) && !light && fan_cones(model, tol, result);

    const std::optional<std::string> face_text = env_value("QF_FACE");
    const std::optional<Id> traced =
        traced_face_from(face_text ? std::optional<std::string_view>(*face_text) : std::nullopt);
    // The plane-face view serves shape finding up to the chains. It goes before
    // the rewrites, which add faces and journal the ones they replace.
    TorusFinding found;
    // Declared outside the block because its scattered part is still needed by freeform_rings,
    // long after its rounds have been moved on.
    RoundScreen screened;
    std::vector<AxisAlignedRound> axis_aligned;
    std::vector<Chain> chains;
    {
        const Provider provider = build_provider(model);
        // The probe's finding is this model's own while no fan was offered; its
        // traces were printed once already, so traced runs find the shapes again.
        const bool reuse = probe && !fans_offered && probe->tol == tol && probe->angle == tol2 && !traced &&
                           !switch_on("QF_TRACE");
        std::vector<Shape> rounds;
        if (reuse) {
            found = std::move(probe->found);
        } else {
            rounds = find_shapes(model.faces, provider, tol, tol2);
            trace_face(traced, "find_shapes", rounds);
            found = find_tori(provider, std::move(rounds), tol);
        }
        // Both branches leave the rounds in found, so the two paths meet here.
        rounds = std::move(found.rounds);
        // 0x0C covers the two blend bits, 0x04 and 0x08; either one is enough to take the rounds
        // in blend rows out of the list.
        if (flags & 0x0C) {
            const auto in_rows = blend_rows(model, rounds, tol, tol2);
            rounds = without_indices(std::move(rounds), in_rows);
        }
        trace_face(traced, "after find_tori", rounds);
        // Taken before the lists are cleared below, so the screening still knows the facets of
        // blends whose bit is off.
        const auto blend_faces = blend_face_set(found.first_blends, found.second_blends);
        if ((flags & 0x04) == 0) found.first_blends.clear();
        if ((flags & 0x08) == 0) found.second_blends.clear();

        screened = screen_rounds(provider, std::move(rounds), found.first_blends, blend_faces, tol);
        rounds = std::move(screened.rounds);
        const double model_sagitta = screened.model_sagitta;
        const bool low_poly = screened.low_poly;
        trace_face(traced, "after sweep", rounds);

        if (!light) rounds = loft_screen(model, provider, std::move(rounds), found.first_blends, found.second_blends);
        rounds = kind_filter(std::move(rounds), flags);
        if (light) rounds = without_partial_cones(std::move(rounds));
        // Sees the rounds as found, since snapping comes later.
        if ((flags & 0x20) && !light)
            pipes_and_extrusions(model, {rounds, found.first_blends, found.second_blends}, tol, result);

        result.messages.insert(result.messages.end(), screened.notes.begin(), screened.notes.end());
        result.model_sagitta = model_sagitta;
        result.run_tol = tol;
        result.low_poly = low_poly;

        // Last change to the rounds before grouping, so the groups and chains are formed from the
        // snapped radii, centres and angles.
        snap_rounds(rounds, provider, tol);
        trace_face(traced, "before groups", rounds);
        chains = chains_of_groups(provider, rounds, tol, tol2, traced, flags, axis_aligned);
    }
    // Taken once, before the blends and chains are written, and handed unchanged to the later
    // steps; edges that those steps make bad are not in it.
    const std::vector<Id> bad_list = bad_edges(model.faces);
    const EdgeIdSet bad(bad_list.begin(), bad_list.end());
    result.bad_edge_count = bad.size();
    // Must run while the blend lists and chains are still unwritten, as the next steps use them
    // up.
    smooth_junctions(model, found.first_blends, found.second_blends, chains, tol);
    // The second blends are the spheres and the first the tori, the reverse of the order in found.
    // With 0x04 set and 0x08 not, the sphere list is empty and only tori are tried.
    spheres_and_tori(model, found.second_blends, found.first_blends, tol, bad, result, switch_on("QF_TRACE"));

    // Built afresh because the sphere and torus step changed faces and kept its own incidence.
    EdgeFaces incidence = edge_faces(model.faces);
    ChainStepContext context{model, incidence, bad, tol, tol2, flags, result};
    chains_step(context, std::move(chains));

    if (flags & 0x20) freeform_rings(model, screened.scattered, bad, tol, tol2, result);
    if (flags & 0x10) threads_step(model, bad, tol, result);
    // Skipped for a model the screening judged low-poly, whatever the flags say.
    if ((flags & 0x0C) && !result.low_poly) revolutions_step(model, bad, axis_aligned, tol, flags, result);
    checkpoint(model, tol, "B: threads/revolutions");
    dissolve_slivers(model, tol, false);
    checkpoint(model, tol, "B: dissolve_slivers");
    if (!light) twins_step(model, bad, tol, tol2, flags, result);
    checkpoint(model, tol, "B: apply_twins");
    if (flags & 0x20) apply_freeform(model, bad, tol, tol2, flags, result);
    checkpoint(model, tol, "B: apply_freeform");
    // Comes after the recognisers because it takes the triangles that refused candidates left in
    // blend_tris.
    if (!light) absorb_lone_facets(model, tol, tol2, result.blend_tris, false);
    checkpoint(model, tol, "B: absorb_lone_facets");
    // The caller's result is replaced only here, so an exception in an earlier step leaves out as
    // it was, though the model may already be changed.
    out = std::move(result);
}

}  // namespace qel::facet
