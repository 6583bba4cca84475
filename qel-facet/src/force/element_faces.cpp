// Element query: the neighbours across the region's edges, each measured by the
// farthest region node from its surface, sorted by that distance.
#include "qel/core/sorting.hpp"
#include "qel/facet/force/element_faces.hpp"

#include <algorithm>
#include <limits>

#include "qel/core/fault.hpp"
#include "qel/core/numerics.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"

namespace qel::facet {

using namespace qel::step;

// Finds the faces that share an edge with the region but lie outside it, and gives each the
// largest distance from a region node to its surface. A small value therefore means that all
// region nodes lie close to that neighbour's surface; without nodes the value stays 0.
std::vector<std::pair<Id, double>> element_faces(const Polyhedron& p, const FaceSet& region) {
    const EdgeFaces map = edge_faces(p.faces);
    std::vector<Id> nodes = nodes_of_faces(p, region);
    sort_distinct(nodes);
    FaceSet neighbours;
    for (const Id f : region)
        if (const auto& slot = qel::at(p.faces, f))
            for (const Loop& loop : slot->loops)
                for (const EdgeUse& u : loop)
                    for (const FaceUse& fu : edge_uses(map, u.edge))
                        if (!region.contains(fu.face)) neighbours.insert(fu.face);
    std::vector<std::pair<Id, double>> out;
    for (const Id g : neighbours) {
        const auto& slot = qel::at(p.faces, g);
        if (!slot) fault("element: a removed neighbour");
        double d = 0;
        for (const Id v : nodes) {
            const auto dist = surface_distance(slot->surface, qel::at(p.vertices, v));
            // One node without a distance is enough to make the neighbour infinite, so it sorts
            // behind those with finite values, and the remaining nodes could not change that.
            if (!dist) {
                d = std::numeric_limits<double>::infinity();
                break;
            }
            if (*dist > d) d = *dist;
        }
        out.emplace_back(g, d);
    }
    // Neighbours at equal distance keep the order in which the set yielded them.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return total_less(a.second, b.second); });
    return out;
}

}  // namespace qel::facet
