// The upright-edge collapse. A straight edge that stands almost along the
// normal of a plane face it bounds (longer than 0.01 x tol in space, shorter
// than that seen from the plane) is a useless step of the outline; it is
// collapsed onto one of its ends, keeping a node that ends a curved edge.
#include <algorithm>
#include <cmath>

#include "qel/core/fault.hpp"
#include "qel/facet/passes/edge_collapses.hpp"

namespace qel::facet {

void collapse_upright(Polyhedron& p, double tol) {
    const double d = 0.01 * tol;
    std::vector<Id> found;
    std::set<Id> taken;
    for (const auto& slot : p.faces) {
        if (!slot) continue;
        const auto* plane = std::get_if<step::Plane>(&slot->surface);
        if (!plane) continue;
        const step::Vec3 n = step::normalized(plane->normal);
        for (const auto& loop : slot->loops)
            for (const auto& use : loop) {
                const step::Edge& e = qel::at(p.edges, use.edge);
                if (!holds_alternative<step::Line>(e.curve)) continue;
                const step::Vec3 v = step::sub(qel::at(p.vertices, e.b), qel::at(p.vertices, e.a));
                const double len = step::norm(v);
                if (!(len > d)) continue;
                const double along = step::dot(n, v);
                if (!(std::sqrt(std::max(len * len - along * along, 0.0)) < d)) continue;
                if (taken.insert(use.edge).second) found.push_back(use.edge);
            }
    }
    if (found.empty()) return;
    const std::set<Id> pinned = pinned_nodes(p);
    EdgeFaces incidence = edge_faces(p.faces);
    for (const Id e : found) {
        const step::Edge& edge = qel::at(p.edges, e);
        if (edge.a != edge.b) collapse_keeping(p, incidence, pinned, e, edge.a, "upright");
    }
}

}  // namespace qel::facet
