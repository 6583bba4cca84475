// Height field over a plane: the triangles' vertices, each triangle's centroid
// and side midpoints, and the interior samples of the face set's rim edges are
// handed to the height-field fit; the rim samples double as the rim points
// that must lie over the patch.
#include "qel/core/sorting.hpp"
#include "qel/facet/freeform/plane_field.hpp"

#include <algorithm>

#include "qel/core/fault.hpp"
#include "qel/facet/freeform/height_field_fit.hpp"
#include "qel/facet/freeform/rim_crossing.hpp"
#include "qel/facet/geometry/edge_sampling.hpp"
#include "../mesh/triangle_sides.hpp"

namespace qel::facet {

using namespace qel::step;

// Fits a height field along the given normal to points taken from the triangles and the rim of the
// face set. The order of the points matters: the fit gives its first n_vertices entries a hundred
// times the weight of the rest, so the vertices must go in before any sample.
std::optional<Surface> fit_over_plane(const Polyhedron& p, const FaceSet& faces, const std::vector<Id>& triangles,
                                      const Vec3& normal, double tol) {
    if (triangles.empty()) return std::nullopt;
    std::vector<Id> verts;
    for (const Id t : triangles)
        for (const Id v : qel::at(p.triangles, t)) verts.push_back(v);
    // Neighbouring triangles push their shared corners once each; a repeated corner would carry
    // the vertex weight more than once.
    sort_distinct(verts);
    std::vector<Vec3> points;
    for (const Id v : verts) points.push_back(qel::at(p.vertices, v));
    const std::size_t n_vertices = points.size();
    for (const Id t : triangles) {
        const Triangle& tri = p.triangles[t];
        const Vec3& a = qel::at(p.vertices, tri[0]);
        const Vec3& b = qel::at(p.vertices, tri[1]);
        const Vec3& c = qel::at(p.vertices, tri[2]);
        points.push_back(divide(add(add(a, b), c), 3));
        // A side shared by two listed triangles adds its midpoint twice, so it counts double in
        // the least squares.
        points.push_back(scale(add(a, b), 0.5));
        points.push_back(scale(add(b, c), 0.5));
        points.push_back(scale(add(c, a), 0.5));
    }
    std::vector<Vec3> rim;
    for (const Id e : rim_edges(p, faces))
        for (const Vec3& q : sample_edge(p, e, 8)) rim.push_back(q);
    // Being among the fitted points too, the rim samples widen the patch rectangle until it covers
    // them.
    points.insert(points.end(), rim.begin(), rim.end());
    std::vector<double> tolerances(n_vertices, tol);
    // Only the new entries get 2 * tol: two triangles sharing a side give 4 vertices at tol, then
    // 8 samples and the rim at twice that.
    tolerances.resize(points.size(), 2 * tol);
    const Vec3 origin = points.front();
    return fit_height_field(points, tolerances, n_vertices, rim, normal, origin, tol);
}

// Takes the normal from the sum of the triangles' normals, skipping triangles that have none, and
// returns either the field or a short text saying why there is none.
std::variant<Surface, std::string> mean_plane_field(const Polyhedron& p, const FaceSet& faces,
                                                    const std::vector<Id>& triangles, double tol) {
    if (triangles.empty()) return std::string("no triangles");
    Vec3 sum{0, 0, 0};
    for (const Id t : triangles)
        if (const auto n = mesh_triangle_normal(p.vertices, qel::at(p.triangles, t)).normal) sum = add(sum, *n);
    if (auto field = fit_over_plane(p, faces, triangles, normalized(sum), tol)) return std::move(*field);
    return std::string("no height field");
}

}  // namespace qel::facet
