// Absorbing carried spheres. A sphere recognised on facets that lie on a torus,
// cylinder, cone or larger sphere is a piece of that round: each scan looks
// for the first sphere face (ascending id) whose triangle corners all lie within
// tol of a neighbour with more triangles, and forces it into the biggest such
// neighbour. A success starts a new scan; the first refusal ends the pass, since
// the next scan would pick the same pair again.
#include <optional>
#include <string>
#include <variant>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/freeform/force_target.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/passes/force_merges.hpp"
#include "qel/facet/segment/merge_same_surface.hpp"

namespace qel::facet {
namespace {

bool round_surface(const step::Surface& s) {
    return std::holds_alternative<step::Cylinder>(s) || std::holds_alternative<step::Cone>(s) ||
           std::holds_alternative<step::Torus>(s) || std::holds_alternative<step::Sphere>(s);
}

struct Pick {
    Id sphere = 0;
    Id target = 0;
};

// The first sphere face with a carrying neighbour, and its biggest carrier
// (on equal triangle counts the higher id).
std::optional<Pick> scan(const Polyhedron& p, double tol) {
    const EdgeFaces incidence = edge_faces(p.faces);
    for (Id s = 0; s < p.faces.size(); ++s) {
        if (!p.faces[s] || !std::holds_alternative<step::Sphere>(p.faces[s]->surface)) continue;
        const std::size_t size = qel::at(p.tris, s).size();
        const std::vector<Id> corners = face_tri_corners(p, s);
        std::optional<Id> target;
        for (const Id n : face_neighbours(p, incidence, s)) {
            const auto& slot = qel::at(p.faces, n);
            if (!slot || !round_surface(slot->surface)) continue;
            const std::size_t n_size = qel::at(p.tris, n).size();
            if (n_size <= size) continue;
            bool carried = true;
            for (const Id v : corners) {
                const std::optional<double> d = surface_distance(slot->surface, qel::at(p.vertices, v));
                if (!d || !(*d <= tol)) {
                    carried = false;
                    break;
                }
            }
            // Ascending ids: a later carrier of equal size wins.
            if (carried && (!target || n_size >= qel::at(p.tris, *target).size())) target = n;
        }
        if (target) return Pick{s, *target};
    }
    return std::nullopt;
}

}  // namespace

void absorb_carried_spheres(Polyhedron& p, double tol) {
    while (const std::optional<Pick> pick = scan(p, tol)) {
        const ForceResult r = force_faces(p, {pick->sphere}, ForceKind::Face, pick->target, tol);
        if (switch_on("QF_TRACE"))
            trace_out("absorb sphere " + std::to_string(pick->sphere) + " into " + std::to_string(pick->target) +
                      ": " +
                      (forced(r) ? "Ok(" + real_text(std::get<double>(r)) + ")"
                                 : "Err(\"" + std::get<std::string>(r) + "\")"));
        if (!forced(r)) return;
    }
}

}  // namespace qel::facet
