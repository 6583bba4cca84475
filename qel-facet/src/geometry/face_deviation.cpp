#include "qel/facet/geometry/face_deviation.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <optional>

#include "qel/core/fault.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/parallel/parallel.hpp"
#include "qel/facet/polyhedron_queries.hpp"

namespace qel::facet {
namespace {

constexpr std::size_t kOffStretch = 8192;  // vertices per worker job when a large face is measured
constexpr std::size_t kShiftStretch = 256;  // faces per worker job when the volume shift is summed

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

// Six times the mesh's volume and the volume between the triangles and the
// faces' surfaces, summed per stretch of faces on the workers and then in
// stretch order, so the sum is the same for any number of workers.
double volume_shift(const Polyhedron& p) {
    const auto sums_in = [&](std::size_t from, std::size_t to) {
        std::array<double, 2> sums{0, 0};  // 6 x mesh volume, volume off the surfaces
        for (std::size_t f = from; f < to; ++f) {
            if (!p.faces[f]) continue;
            const step::Surface& surface = p.faces[f]->surface;
            for (const Id t : qel::at(p.tris, f)) {
                const Triangle& tri = qel::at(p.triangles, t);
                const step::Vec3 a = build_position(p, tri[0]), b = build_position(p, tri[1]),
                                 c = build_position(p, tri[2]);
                const step::Vec3 n2 = step::cross(step::sub(b, a), step::sub(c, a));  // twice the area, along the normal
                sums[0] += step::dot(a, step::cross(b, c));
                double off = 0;
                for (const step::Vec3& q : {a, b, c})
                    if (const std::optional<SignedDistance> sd = signed_distance(surface, q); sd && std::isfinite(sd->d))
                        off += sd->d * step::dot(sd->normal, n2);
                sums[1] += off / 6;
            }
        }
        return sums;
    };
    std::array<double, 2> total{0, 0};
    for (const std::array<double, 2>& s : parallel_stretches(p.faces.size(), kShiftStretch, sums_in)) {
        total[0] += s[0];
        total[1] += s[1];
    }
    const double volume = total[0] / 6;
    if (!(std::abs(volume) > 0)) return 0;
    return -total[1] / volume;
}

}  // namespace qel::facet
