#include "qel/facet/geometry/face_deviation.hpp"

#include <limits>

#include "qel/core/fault.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/parallel/parallel.hpp"
#include "qel/facet/polyhedron_queries.hpp"

namespace qel::facet {
namespace {

constexpr std::size_t kOffStretch = 8192;  // vertices per worker job when a large face is measured

}  // namespace

double face_nodes_deviation(const Polyhedron& p, Id face) {
    const auto& slot = qel::at(p.faces, face);
    if (!slot) fault("face_nodes_deviation on a removed face");
    return face_vertices_off(p, slot->surface, face);
}

// The largest distance wins and a vertex without one makes the answer
// infinite, whatever the order, so a large face's vertices are measured in
// stretches on the workers.
double face_vertices_off(const Polyhedron& p, const step::Surface& surface, Id face) {
    const std::vector<Id> vertices = face_vertex_ids(p, face);
    const auto worst_in = [&](std::size_t from, std::size_t to) {
        double worst = 0;
        for (std::size_t i = from; i < to; ++i) {
            const std::optional<double> d = surface_distance(surface, qel::at(p.vertices, vertices[i]));
            if (!d) return std::numeric_limits<double>::infinity();
            if (*d > worst) worst = *d;
        }
        return worst;
    };
    double worst = 0;
    for (const double w : parallel_stretches(vertices.size(), kOffStretch, worst_in))
        if (w > worst) worst = w;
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
