#include "qel/facet/geometry/face_deviation.hpp"

#include <limits>

#include "qel/core/fault.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/polyhedron_queries.hpp"

namespace qel::facet {

double face_nodes_deviation(const Polyhedron& p, Id face) {
    const auto& slot = qel::at(p.faces, face);
    if (!slot) fault("face_nodes_deviation on a removed face");
    return face_vertices_off(p, slot->surface, face);
}

double face_vertices_off(const Polyhedron& p, const step::Surface& surface, Id face) {
    double worst = 0;
    for (Id v : face_vertex_ids(p, face)) {
        const std::optional<double> d = surface_distance(surface, qel::at(p.vertices, v));
        if (!d) return std::numeric_limits<double>::infinity();
        if (*d > worst) worst = *d;
    }
    return worst;
}

bool carries(const Polyhedron& p, const step::Surface& s, const std::vector<Id>& tris, double tol) {
    for (const Id t : tris)
        for (const Id v : qel::at(p.triangles, t)) {
            const std::optional<double> d = surface_distance(s, qel::at(p.vertices, v));
            if (!d || !(*d <= tol)) return false;
        }
    return true;
}

}  // namespace qel::facet
