// Cut of shared planes. A plane face between two curved faces whose triangles
// all lie on one or the other of them is cut along the chord where the two
// groups of triangles meet, and each half is merged into the face that carries
// it. The cut and both merges are one trial edit: all kept or all undone.
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/numerics.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/passes/round_rows.hpp"
#include "qel/facet/passes/row_faces.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/polyhedron_split.hpp"
#include "qel/facet/rewrite/face_rewrite.hpp"
#include "qel/facet/thread/thread_faces.hpp"

namespace qel::facet {
namespace {

struct CutPlan {
    std::vector<Id> tris_a;
    Id face = 0;
    std::array<Id, 2> chord{};
    Id a = 0;
    Id b = 0;
    std::vector<Id> tris_b;
};

bool candidate(const Polyhedron& p, Id f) {
    const auto& slot = p.faces[f];
    return slot && std::holds_alternative<step::Plane>(slot->surface) && slot->loops.size() == 1 &&
           p.tris[f].size() >= 2;
}

std::optional<Id> best_carrier(const Polyhedron& p, const FaceSet& neighbours, double tol, Id t) {
    std::optional<Id> best;
    double best_d = 0;
    for (const Id g : neighbours) {
        const double d = triangle_distance(p, t, g);
        if (!(d <= tol) || !carries_triangles(p, {t}, g, tol)) continue;
        if (!best || total_less(d, best_d)) {
            best = g;
            best_d = d;
        }
    }
    return best;
}

std::optional<CutPlan> plan_cut(const Polyhedron& p, const EdgeFaces& incidence, double tol, Id f) {
    const FaceSet neighbours = curved_neighbours(p, incidence, f);
    const std::vector<Id> tris = face_tris(p.tris, f);
    std::vector<Id> carrier;
    for (const Id t : tris) {
        const std::optional<Id> g = best_carrier(p, neighbours, tol, t);
        if (!g) return std::nullopt;
        carrier.push_back(*g);
    }
    const std::set<Id> distinct(carrier.begin(), carrier.end());
    if (distinct.size() != 2) return std::nullopt;
    CutPlan plan;
    plan.face = f;
    plan.a = *distinct.begin();
    plan.b = *distinct.rbegin();
    for (std::size_t i = 0; i < tris.size(); ++i) (carrier[i] == plan.a ? plan.tris_a : plan.tris_b).push_back(tris[i]);
    std::set<Id> va;
    for (const Id t : plan.tris_a)
        for (const Id v : qel::at(p.triangles, t)) va.insert(v);
    std::set<Id> shared;
    for (const Id t : plan.tris_b)
        for (const Id v : qel::at(p.triangles, t))
            if (va.contains(v)) shared.insert(v);
    if (shared.size() != 2) return std::nullopt;
    plan.chord = {*shared.begin(), *shared.rbegin()};
    return plan;
}

bool merge_piece(const EdgeIdSet& known_bad, double tol, Polyhedron& p, Id piece, Id carrier) {
    const auto& slot = qel::at(p.faces, carrier);
    if (!slot) fault("cut_shared_planes: carrier removed");
    const step::Surface surface = slot->surface;
    return !rewrite_faces(p, FaceSet{piece, carrier}, surface, known_bad, tol);
}

bool apply_cut(Polyhedron& p, double tol, const CutPlan& plan) {
    if (!p.faces[plan.face] || !qel::at(p.faces, plan.a) || !qel::at(p.faces, plan.b)) return false;
    const std::vector<Id> bad = bad_edges(p.faces);
    const EdgeIdSet known_bad(bad.begin(), bad.end());
    begin(p);
    const auto pieces = split_face(p, plan.face, plan.chord[0], plan.chord[1]);
    if (!pieces) {
        rollback(p);
        return false;
    }
    const auto [u, w] = *pieces;
    const std::vector<Id> nodes = face_nodes(p, u);
    const Triangle& first = qel::at(p.triangles, qel::at(plan.tris_a, 0));
    const bool u_is_a = std::all_of(first.begin(), first.end(), [&](Id v) {
        return std::find(nodes.begin(), nodes.end(), v) != nodes.end();
    });
    const Id carrier_u = u_is_a ? plan.a : plan.b;
    const Id carrier_w = u_is_a ? plan.b : plan.a;
    qel::at(p.tris, u) = u_is_a ? plan.tris_a : plan.tris_b;
    qel::at(p.tris, w) = u_is_a ? plan.tris_b : plan.tris_a;
    bool kept = merge_piece(known_bad, tol, p, u, carrier_u);
    // The first merge also takes in the faces around it that lie on its
    // carrier's surface. When that took the other half, the whole plane is
    // merged already; when it took the other carrier, the other half has
    // nothing left to join, and the cut is undone.
    if (kept && qel::at(p.faces, w))
        kept = qel::at(p.faces, carrier_w) && merge_piece(known_bad, tol, p, w, carrier_w);
    if (switch_on("QF_TRACE"))
        trace_out("  shared plane " + std::to_string(plan.face) + " cut at " + std::to_string(plan.chord[0]) + "-" +
                  std::to_string(plan.chord[1]) + " into " + std::to_string(carrier_u) + " and " +
                  std::to_string(carrier_w) + ": " + (kept ? "ok" : "rolled back"));
    if (kept)
        commit(p);
    else
        rollback(p);
    return kept;
}

}  // namespace

double triangle_distance(const Polyhedron& p, Id t, Id g) {
    const auto& slot = qel::at(p.faces, g);
    if (!slot) return std::numeric_limits<double>::infinity();
    double worst = 0;
    for (const Id v : qel::at(p.triangles, t)) {
        const std::optional<double> d = surface_distance(slot->surface, qel::at(p.vertices, v));
        if (!d) return std::numeric_limits<double>::infinity();
        worst = std::max(worst, std::isnan(*d) ? 0.0 : *d);
    }
    return worst;
}

void cut_shared_planes(Polyhedron& p, double tol) {
    for (bool changed = true; changed;) {
        changed = false;
        const EdgeFaces incidence = edge_faces(p.faces);
        std::vector<CutPlan> plans;
        for (Id f = 0; f < p.faces.size(); ++f)
            if (candidate(p, f))
                if (auto plan = plan_cut(p, incidence, tol, f)) plans.push_back(std::move(*plan));
        for (const CutPlan& plan : plans)
            if (apply_cut(p, tol, plan)) changed = true;
    }
}

}  // namespace qel::facet
