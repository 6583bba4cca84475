/*
 * Puts vertices that drifted a little back to their `start` position beside faces of surface index
 * 6 or more. A scan of the loops gathers each vertex's faces and whether its edges are all lines;
 * a second loop judges it from that. The start point must still lie on every other face there, so
 * none of those surfaces is left behind.
 */
#include "qel/facet/passes/restore_sampled_nodes.hpp"

#include <map>
#include <vector>

#include "qel/facet/geometry/distance.hpp"

namespace qel::facet {
namespace {

struct SampledNodeFaces {
    std::vector<Id> faces;
    bool straight = true;
};

}  // namespace

void restore_sampled_nodes(Polyhedron& p, const Points& start, double tol) {
    std::map<Id, SampledNodeFaces> nodes;
    for (Id f = 0; f < p.faces.size(); ++f) {
        if (!p.faces[f]) continue;
        for (const auto& loop : p.faces[f]->loops)
            for (const auto& use : loop) {
                const auto& e = p.edges[use.edge];
                const bool line = holds_alternative<step::Line>(e.curve);
                for (Id v : {Id{e.a}, Id{e.b}}) {
                    auto& n = nodes[v];
                    n.faces.push_back(f);
                    n.straight = n.straight && line;
                }
            }
    }
    for (const auto& [v, n] : nodes) {
        if (v >= start.size() || !n.straight) continue;
        const step::Vec3& s = start[v];
        const double d = step::norm(step::sub(p.vertices[v], s));
        // With tol 0.01, a drift over 0.001 and up to 0.08 qualifies.
        if (d <= 0.001 || d > 8 * tol) continue;
        bool carried = true, beside_sampled = false;
        for (Id f : n.faces) {
            const auto& surface = p.faces[f]->surface;
            if (surface.index() >= 6) {
                beside_sampled = true;
                continue;
            }
            const auto dist = surface_distance(surface, s);
            // A surface that yields no distance also blocks the move.
            if (!dist || *dist > 0.001) {
                carried = false;
                break;
            }
        }
        if (carried && beside_sampled) p.vertices[v] = s;
    }
}

}  // namespace qel::facet
