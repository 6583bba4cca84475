// The seam list is fixed before the first edit (blend id, then neighbour id,
// each pair once), and the incidence map is not refreshed: a seam that an
// earlier one changed is simply refused by the rebuild. Each seam is one trial
// edit. A corner patch gets a new height field over its new triangles when
// triangles moved; since the journal does not cover the per-face triangle
// lists, a corner seam keeps copies and puts them back before it rolls back.
#include "qel/core/sorting.hpp"
#include "qel/facet/passes/tangent_seams.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/freeform/plane_field.hpp"
#include "qel/facet/freeform/rim_crossing.hpp"
#include "qel/facet/passes/blend_seam.hpp"

namespace qel::facet {
namespace {

std::string outcome_text(const BlendSeamOutcome& outcome) {
    if (const auto* moved = std::get_if<std::uint64_t>(&outcome)) return "Ok(" + std::to_string(*moved) + ")";
    return "Err(\"" + std::get<std::string>(outcome) + "\")";
}

bool live_checked(const Polyhedron& p, Id f) { return qel::at(p.faces, f).has_value(); }

BlendSeamOutcome analytic_seam(Polyhedron& p, Id B, Id N, double tol) {
    if (live_checked(p, B) && live_checked(p, N))
        if (const auto ring = tangent_continuation(p.faces[B]->surface, p.faces[N]->surface, tol); ring && ring->kind == 0)
            split_edges_at_point(p, N, ring->point, ring->direction);
    return rebuild_blend_seam(p, B, N, tol);
}

// A corner patch whose triangles changed gets a height field fitted to them.
BlendSeamOutcome corner_seam(Polyhedron& p, Id B, Id N, double tol) {
    if (live_checked(p, B) && live_checked(p, N))
        if (const auto ring = blend_nodes(p, p.faces[B]->loops, N))
            split_edges_at_point(p, N, ring->point, ring->direction);
    BlendSeamOutcome outcome = rebuild_blend_seam(p, B, N, tol);
    const auto* moved = std::get_if<std::uint64_t>(&outcome);
    if (!moved || *moved == 0) return outcome;
    auto field = mean_plane_field(p, FaceSet{B}, std::vector<Id>(p.tris[B]), tol);
    if (auto* refusal = std::get_if<std::string>(&field)) return std::move(*refusal);
    const auto& surface = std::get<step::Surface>(field);
    if (!border_samples(p, FaceSet{B}, surface)) return std::string("rim crosses itself over the mean plane");
    face_mut(p, B).surface = surface;
    return outcome;
}

}  // namespace

std::vector<Id> seam_neighbours(Id blend, bool torus, const EdgeFaces& incidence, const FaceTable& faces) {
    std::vector<Id> out;
    for (const auto& loop : qel::at(faces, blend)->loops)
        for (const auto& use : loop)
            for (const FaceUse& u : edge_uses(incidence, use.edge)) {
                if (u.face == blend) continue;
                const auto& slot = qel::at(faces, u.face);
                if (!slot) continue;
                if (std::holds_alternative<step::Cylinder>(slot->surface) ||
                    (torus && std::holds_alternative<step::Plane>(slot->surface)))
                    out.push_back(u.face);
            }
    return out;
}

void straighten_tangent_seams(Polyhedron& p, double tol, const FaceSet& corner_faces) {
    const EdgeFaces incidence = edge_faces(p.faces);
    std::vector<std::pair<Id, Id>> seams;
    for (Id f = 0; f < p.faces.size(); ++f) {
        if (!p.faces[f]) continue;
        const auto& surface = p.faces[f]->surface;
        const bool torus = std::holds_alternative<step::Torus>(surface);
        const bool blend = torus || std::holds_alternative<step::Sphere>(surface) ||
                           (std::holds_alternative<step::HeightField>(surface) && corner_faces.contains(f));
        if (!blend) continue;
        std::vector<Id> near = seam_neighbours(f, torus, incidence, p.faces);
        sort_distinct(near);
        for (Id n : near) seams.emplace_back(f, n);
    }
    const bool trace = switch_on("QF_TRACE");
    for (const auto& [B, N] : seams) {
        const auto& slot = qel::at(p.faces, B);
        const bool corner = slot && std::holds_alternative<step::HeightField>(slot->surface);
        BlendSeamOutcome outcome;
        if (!corner) {
            begin(p);
            outcome = analytic_seam(p, B, N, tol);
            if (std::holds_alternative<std::string>(outcome))
                rollback(p);
            else
                commit(p);
        } else {
            std::vector<Id> b_tris = qel::at(p.tris, B);
            std::vector<Id> n_tris = qel::at(p.tris, N);
            begin(p);
            outcome = corner_seam(p, B, N, tol);
            if (std::holds_alternative<std::string>(outcome)) {
                // The lists go back before the rollback, which compares them
                // with the state at begin when QF_JOURNAL_CHECK is set.
                p.tris[B] = std::move(b_tris);
                p.tris[N] = std::move(n_tris);
                rollback(p);
            } else {
                commit(p);
            }
        }
        if (trace) trace_out("seam " + std::to_string(B) + "|" + std::to_string(N) + ": " + outcome_text(outcome));
    }
}

}  // namespace qel::facet
