/*
 * Measures triangles against a surface by their three corners and lists the faces across a face's
 * edges. A corner without a distance makes the measured distance infinite and the yes-or-no test
 * fail.
 */
#include "qel/facet/geometry/fillet_services.hpp"

#include <algorithm>
#include <limits>

#include "qel/core/fault.hpp"
#include "qel/facet/geometry/distance.hpp"

namespace qel::facet {

double triangle_distance(const Polyhedron& p, const step::Surface& surface, Id tri) {
    double worst = 0.0;
    for (Id v : p.triangles[tri]) {
        const auto d = surface_distance(surface, p.vertices[v]);
        if (!d) return std::numeric_limits<double>::infinity();
        worst = std::max(worst, *d);
    }
    return worst;
}

bool triangle_on_surface(double tol, const Polyhedron& p, Id tri, const step::Surface& s) {
    for (Id v : qel::at(p.triangles, tri)) {
        const auto d = surface_distance(s, qel::at(p.vertices, v));
        // Written as a negated comparison so that a NaN distance fails as well.
        if (!d || !(*d <= tol)) return false;
    }
    return true;
}

// A neighbour appears once for each use of a shared edge, in loop order, so ids can repeat. A
// removed face gives an empty list.
std::vector<Id> edge_neighbours(const Polyhedron& p, Id f, const EdgeFaces& map) {
    std::vector<Id> out;
    const auto& face = p.faces[f];
    if (!face) return out;
    for (const auto& loop : face->loops)
        for (const auto& use : loop)
            for (const auto& u : edge_uses(map, use.edge))
                if (u.face != f) out.push_back(u.face);
    return out;
}

}  // namespace qel::facet
