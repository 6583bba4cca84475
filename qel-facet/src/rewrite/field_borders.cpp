// The closing field step: every height field goes through its own edges. A
// field is fitted to its region's mesh within tol, and its border nodes are
// left wherever the passes put them within tol of it; the node step cannot
// move them onto it, since two fields on one smooth wall lie nearly tangent
// to each other and meet nowhere near their shared nodes. A reader trims each
// face by its edges laid onto its own surface, so the trims of two such faces
// stand apart by up to twice tol along their shared edge, and the reader's
// volume integral counts the gaps from wherever it sets its origin. Refitted
// through its border nodes, each field holds its edges' ends, and neighbours
// meet along the edges between them.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "qel/core/env.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/geometry/height_field_fit.hpp"
#include "qel/facet/rewrite/sound_model.hpp"
#include "qel/step/surface_eval.hpp"

namespace qel::facet {

namespace {

using step::Vec3;

constexpr double kBorderTol = 0.3;  // a refitted field holds its border nodes this close (x tol)

// The largest distance along the field's normal of the points from the field.
double border_offset(const step::HeightField& field, const std::vector<Vec3>& points) {
    const Vec3 up = step::cross(field.x, field.y);
    double worst = 0;
    for (const Vec3& q : points) {
        const step::Vec2 st = step::heightfield_st(field, q);
        worst = std::max(worst, std::fabs(step::heightfield_height(field, st[0], st[1]) -
                                          step::dot(step::sub(q, field.origin), up)));
    }
    return worst;
}

}  // namespace

std::uint64_t fit_fields_to_borders(Polyhedron& p, double tol) {
    // How many height field faces use each edge.
    std::vector<std::uint8_t> field_uses(p.edges.size(), 0);
    for (Id f = 0; f < p.faces.size(); ++f)
        if (p.faces[f] && std::holds_alternative<step::HeightField>(p.faces[f]->surface))
            for (const step::Loop& loop : p.faces[f]->loops)
                for (const step::EdgeUse& use : loop)
                    qel::at(field_uses, use.edge) = static_cast<std::uint8_t>(std::min(field_uses[use.edge] + 1, 2));
    std::uint64_t refitted = 0, kept = 0;
    for (Id f = 0; f < p.faces.size(); ++f) {
        if (!p.faces[f]) continue;
        const auto* field = std::get_if<step::HeightField>(&p.faces[f]->surface);
        if (!field || qel::at(p.tris, f).empty()) continue;
        // Only a field that meets other fields along most of its border: where
        // it meets analytic faces, the node step places the nodes on those.
        std::size_t uses = 0, between_fields = 0;
        for (const step::Loop& loop : p.faces[f]->loops)
            for (const step::EdgeUse& use : loop) {
                ++uses;
                between_fields += field_uses[use.edge] > 1 ? 1 : 0;
            }
        if (!(2 * between_fields > uses)) continue;
        // The region's vertices within tol, and each triangle's centroid and
        // side midpoints within 2 tol, as the field was first fitted.
        std::vector<Id> verts;
        for (const Id t : p.tris[f])
            for (const Id v : qel::at(p.triangles, t)) verts.push_back(v);
        std::sort(verts.begin(), verts.end());
        verts.erase(std::unique(verts.begin(), verts.end()), verts.end());
        std::vector<Vec3> points;
        points.reserve(verts.size() + 4 * p.tris[f].size());
        for (const Id v : verts) points.push_back(qel::at(p.vertices, v));
        const std::size_t n_vertices = points.size();
        for (const Id t : p.tris[f]) {
            const Triangle& tri = p.triangles[t];
            const Vec3& a = qel::at(p.vertices, tri[0]);
            const Vec3& b = qel::at(p.vertices, tri[1]);
            const Vec3& c = qel::at(p.vertices, tri[2]);
            points.push_back(step::divide(step::add(step::add(a, b), c), 3));
            points.push_back(step::scale(step::add(a, b), 0.5));
            points.push_back(step::scale(step::add(b, c), 0.5));
            points.push_back(step::scale(step::add(c, a), 0.5));
        }
        std::vector<double> tolerances(n_vertices, tol);
        tolerances.resize(points.size(), 2 * tol);
        std::vector<Vec3> border;
        for (const step::Loop& loop : p.faces[f]->loops)
            for (const step::EdgeUse& use : loop) {
                const step::Edge& e = qel::at(p.edges, use.edge);
                border.push_back(qel::at(p.vertices, e.a));
                border.push_back(qel::at(p.vertices, e.b));
            }
        if (!(border_offset(*field, border) > kBorderTol * tol)) continue;
        auto fit = refit_through_border(*field, points, tolerances, n_vertices, border, kBorderTol * tol);
        if (!fit) {
            ++kept;
            continue;
        }
        const bool faulty = face_shape_faulty(p, f, tol) || field_border_folds(p, f, tol);
        step::Surface old = std::move(face_mut(p, f).surface);
        face_mut(p, f).surface = std::move(*fit);
        if (!faulty && (face_shape_faulty(p, f, tol) || field_border_folds(p, f, tol))) {
            face_mut(p, f).surface = std::move(old);
            ++kept;
            continue;
        }
        ++refitted;
    }
    if (switch_on("QF_TRACE"))
        trace_out("fit_fields_to_borders: " + std::to_string(refitted) + " refitted, " + std::to_string(kept) +
                  " kept");
    return refitted;
}

}  // namespace qel::facet
