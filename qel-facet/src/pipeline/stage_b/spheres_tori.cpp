// Spheres and tori in stage B. Each candidate is one trial edit: a candidate
// one of whose facets an earlier step already replaced is refused at once; a
// sphere is written over the facets whose nodes really lie on it; a torus is
// first split at its equatorial plane (the split's own edits belong to the same
// trial) and written one face per region, the seams between its regions made
// exact arcs. A refusal rolls the model back and is counted, its message kept
// and its mesh triangles handed to the later steps that look for leftovers.
#include "qel/facet/pipeline/stage_b/spheres_tori.hpp"

#include <string>
#include <variant>

#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/pipeline/checkpoint.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/rewrite/face_rewrite.hpp"
#include "qel/facet/rewrite/healing.hpp"
#include "qel/facet/torus/seam_arcs.hpp"
#include "qel/facet/torus/torus_candidate.hpp"
#include "qel/facet/torus/torus_split.hpp"

namespace qel::facet {

namespace {

constexpr double kNearSurface = 3;  // kept facets have every node within this many tol of the surface

// Works for either form of the variant because both carry a faces list. The spelled-out return
// type keeps this a reference into the candidate rather than a copy, so the candidate must outlive
// the result.
const std::vector<Id>& facets_of(const TorusCandidate& c) {
    return std::visit([](const auto& form) -> const std::vector<Id>& { return form.faces; }, c);
}

// The face is written with minor_use, whereas the trace in torus() prints minor; compare the right
// one when checking a written surface against the trace.
step::Surface torus_surface(const TorusForm& t) { return step::Torus{t.centre, t.axis, t.major, t.minor_use}; }

// A replaced face leaves an empty slot in model.faces and ids are not reused for the test, so one
// empty slot is enough to refuse the candidate. An empty list counts as untouched.
bool any_removed(const Polyhedron& model, const std::vector<Id>& facets) {
    for (const Id f : facets)
        if (!qel::at(model.faces, f)) return true;
    return false;
}

// Counts filled slots, because model.faces.size() would also include the slots that replaced faces
// left empty.
std::size_t live_face_count(const Polyhedron& model) {
    std::size_t n = 0;
    for (const auto& slot : model.faces)
        if (slot) ++n;
    return n;
}

// Holds what the candidates share. They run one after another on the same model, so each sees the
// faces that earlier accepted ones replaced. The struct is filled by position in spheres_and_tori,
// so the order of the fields matters.
struct SpheresToriStep {
    Polyhedron& model;
    // Built once for the whole run and passed to every rewrite call, so it has to follow each
    // change of the faces; torus() refreshes it by hand after its split.
    EdgeFaces incidence;
    const EdgeIdSet& bad;
    double tol = 0;
    RecognitionResult& result;
    bool trace = false;

    // For candidates that failed during their trial. The early refusals for taken facets count and
    // report themselves and add no triangles, since another step already owns some of those
    // facets.
    void refuse(const std::string& message, const std::vector<Id>& facets) {
        ++result.refused;
        result.messages.push_back(message);
        const std::vector<Id> tris = sorted_union(model.tris, facets);
        result.blend_tris.insert(result.blend_tris.end(), tris.begin(), tris.end());
    }

    // The facets every node of which lies within 3 tol of the surface.
    FaceSet kept_facets(const std::vector<Id>& facets, const step::Surface& surface) const {
        FaceSet kept;
        for (const Id f : facets) {
            bool near = true;
            for (const Id v : face_nodes(model, f)) {
                const std::optional<double> d = surface_distance_uv(surface, qel::at(model.vertices, v));
                // A node without a distance counts as off the surface, and the negated comparison
                // also turns away a NaN. With tol 0.01, a node 0.02 away passes and one 0.04 away
                // drops the whole facet.
                if (!d || !(*d <= kNearSurface * tol)) {
                    near = false;
                    break;
                }
            }
            if (near) kept.insert(f);
        }
        return kept;
    }

    void sphere(const TorusCandidate& c) {
        const std::vector<Id>& facets = facets_of(c);
        // Tested before begin(), so this return leaves no trial open.
        if (any_removed(model, facets)) {
            ++result.refused;
            result.messages.push_back("sphere: facets taken by a blend");
            return;
        }
        const step::Surface surface = candidate_surface(c);
        const FaceSet kept = kept_facets(facets, surface);
        begin(model);
        // An empty outcome means success and a filled one carries the refusal, so !outcome below
        // reads as "nothing went wrong". Healing is tried only after a successful build.
        RewriteResult outcome = build_region_faces(model, {{kept, surface}}, incidence, tol);
        if (!outcome)
            outcome = heal_rewrite(model, incidence, {}, bad, {std::vector<Id>(kept.begin(), kept.end())}, tol);
        // Called after success and refusal alike, since it closes the trial opened by begin(). Its
        // answer replaces the outcome, so a sphere that was built and healed can still be refused
        // here.
        outcome = finish_rewrite(model, incidence, {}, std::move(outcome));
        if (!outcome) {
            ++result.spheres;
            if (trace)
                trace_out("sphere n=" + std::to_string(facets.size()) + " ok faces " +
                          std::to_string(live_face_count(model)));
            return;
        }
        if (trace)
            if (const auto* s = std::get_if<SphereForm>(&c))
                trace_out("sphere n=" + std::to_string(facets.size()) + " reject " + outcome->message + " c " +
                          point_mm_text(s->centre, 3) + " r " + fixed_text(s->r * 10, 4));
        // Passes on the candidate's full facet list, not just the kept ones, because none of them
        // was replaced.
        refuse("sphere: " + outcome->message, facets);
    }

    void torus(const TorusCandidate& c) {
        const auto* t = std::get_if<TorusForm>(&c);
        if (!t) fault("sphere record among the torus candidates");
        const std::vector<Id>& facets = t->faces;
        const std::string n = std::to_string(facets.size());
        if (any_removed(model, facets)) {
            ++result.refused;
            result.messages.push_back("torus: facets taken by a blend");
            return;
        }
        // Must come before the split, which already edits the model, so that a later refusal
        // undoes the split as well.
        begin(model);
        const std::vector<std::vector<Id>> regions = split_torus_regions(model, *t, tol);
        const ChangedFaces changed = changed_faces(model.faces.size(), model.journal.get());
        // The split has changed faces since the incidence was built; without this refresh
        // build_region_faces would work from outdated edge neighbours.
        refresh_edge_faces(model.faces, incidence, changed.faces, changed.edges);
        std::vector<Id> changed_edges;
        // Collects the edges of the changed faces that still exist, skipping emptied slots. An
        // edge shared by two such faces is listed twice.
        for (const Id f : changed.faces)
            if (const auto& slot = qel::at(model.faces, f))
                for (const step::Loop& loop : slot->loops)
                    for (const step::EdgeUse& use : loop) changed_edges.push_back(use.edge);
        if (trace)
            trace_out("torus n=" + n + " split regions=" + sizes_text(regions) + " bad edges " +
                      std::to_string(bad_edges(model.faces).size()) + " c " + point_mm_text(t->centre, 3) + " R " +
                      fixed_text(t->major * 10, 4) + " r " + fixed_text(t->minor * 10, 4));

        // Region r has the same index in region_of and in batch. The seam callback depends on
        // this, as it receives only the region number and looks up the rest through the context.
        RegionOf region_of;
        std::vector<FaceRegion> batch;
        for (std::size_t r = 0; r < regions.size(); ++r) {
            for (const Id f : regions[r]) region_of[f] = r;
            batch.push_back({FaceSet(regions[r].begin(), regions[r].end()), torus_surface(*t)});
        }
        const TorusRegionContext context{*t, incidence, region_of};
        // All regions go into one call, so the torus is accepted or refused as a whole.
        RewriteResult outcome = build_region_faces(
            model, batch, incidence, tol,
            [&](Polyhedron& p, std::size_t region, std::vector<step::Loop> loops) {
                return torus_seam_arcs(context, p, region, std::move(loops));
            });
        if (!outcome) outcome = heal_rewrite(model, incidence, changed_edges, bad, regions, tol);
        outcome = finish_rewrite(model, incidence, changed_edges, std::move(outcome));
        if (!outcome) {
            ++result.tori;
            if (trace)
                trace_out("torus n=" + n + " regions=" + sizes_text(regions) + " ok faces " +
                          std::to_string(live_face_count(model)) + " nodes " + std::to_string(model.vertices.size()));
            return;
        }
        if (trace) trace_out("torus n=" + n + " reject " + outcome->message);
        // Uses the candidate's own facet ids rather than those in regions, which may name pieces
        // the split made and the rollback removed.
        refuse("torus: " + outcome->message, facets);
    }
};

}  // namespace

// Spheres go first, so where a sphere and a torus claim the same facet and the sphere succeeds,
// the torus is refused.
void spheres_and_tori(Polyhedron& model, const std::vector<TorusCandidate>& spheres,
                      const std::vector<TorusCandidate>& tori, double tol, const EdgeIdSet& bad,
                      RecognitionResult& result, bool trace) {
    SpheresToriStep step{model, edge_faces(model.faces), bad, tol, result, trace};
    for (const TorusCandidate& c : spheres) step.sphere(c);
    for (const TorusCandidate& c : tori) step.torus(c);
}

}  // namespace qel::facet
