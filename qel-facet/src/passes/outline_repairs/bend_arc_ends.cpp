// The pass "bend_arc_ends". Passes before it move nodes but keep each Arc edge
// on its exact circle, so an arc's nodes can drift off its ends and break the
// loops of its faces. For each arc of such a broken face whose ends are off by
// more than a quarter tolerance, the arc is shifted by a blend of its two end
// offsets (all of the start offset at the start, all of the end offset at the
// end), sampled at the twelve Greville abscissae of a 12-pole clamped cubic,
// and interpolated there; the end poles are then set to the nodes exactly.
// Surfaces and nodes are not touched.
#include "qel/core/sorting.hpp"
#include "qel/facet/passes/bend_arc_ends.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/arcs/edges_of_faces.hpp"
#include "qel/facet/geometry/loop_validity.hpp"
#include "qel/step/bspline.hpp"
#include "qel/step/surface_export.hpp"

namespace qel::facet {
namespace {

using step::Vec3;

constexpr std::size_t kPoles = 12;  // control points of the replacing spline
constexpr double kDrift = 0.25;     // end offset, in tol, beyond which an arc is bent

// The Greville abscissae of a clamped uniform cubic with 12 control points.
constexpr std::array<double, kPoles> kSamples = {0.0,       1.0 / 27, 1.0 / 9,  2.0 / 9,
                                                 1.0 / 3,   4.0 / 9,  5.0 / 9,  2.0 / 3,
                                                 7.0 / 9,   8.0 / 9,  26.0 / 27, 1.0};

std::vector<Vec3> bent_poles(const step::Arc& arc, const Vec3& pa, const Vec3& pb) {
    const Vec3 da = step::sub(pa, arc_point(arc, 0.0));
    const Vec3 db = step::sub(pb, arc_point(arc, arc.sweep));
    std::vector<std::vector<double>> rows;
    std::vector<Vec3> rhs;
    for (double s : kSamples) {
        const Vec3 q = step::add(arc_point(arc, s * arc.sweep),
                                 step::add(step::scale(da, 1.0 - s), step::scale(db, s)));
        std::vector<double> row(kPoles, 0.0);
        const step::BsplineBasis basis = step::bspline_basis(s, kPoles);
        for (std::size_t k = 0; k < 4; ++k) row[basis.first + k] = basis.w[k];
        rows.push_back(std::move(row));
        rhs.push_back(q);
    }
    std::vector<Vec3> poles = step::solve_points(rows, rhs);
    if (poles.size() != kPoles) fault("bent arc: no spline through the samples");
    for (const Vec3& pole : poles)
        if (!std::isfinite(pole[0]) || !std::isfinite(pole[1]) || !std::isfinite(pole[2]))
            fault("bent arc: no spline through the samples");
    poles.front() = pa;
    poles.back() = pb;
    return poles;
}

}  // namespace

Vec3 arc_point(const step::Arc& arc, double theta) {
    const Vec3 n = step::unit_or_zero(arc.axis);
    const Vec3 u = step::unit_or_zero(step::sub(arc.ref_dir, step::scale(n, step::dot(arc.ref_dir, n))));
    const Vec3 w = step::cross(n, u);
    return step::add(arc.center, step::scale(step::add(step::scale(u, std::cos(theta)), step::scale(w, std::sin(theta))),
                                             arc.r));
}

std::uint64_t bend_arc_ends(Polyhedron& p, double tol) {
    std::vector<Id> bad;
    for (Id f = 0; f < p.faces.size(); ++f)
        if (p.faces[f] && check_face_loops(p, f)) bad.push_back(f);
    std::uint64_t count = 0;
    if (!bad.empty()) {
        std::vector<Id> edges = edges_of_faces(p, bad);
        sort_distinct(edges);
        for (Id e : edges) {
            const auto* arc = get_if<step::Arc>(&p.edges[e].curve);
            if (!arc) continue;
            const Vec3& pa = qel::at(p.vertices, p.edges[e].a);
            const Vec3& pb = qel::at(p.vertices, p.edges[e].b);
            const double d = std::max(step::norm(step::sub(pa, arc_point(*arc, 0.0))),
                                      step::norm(step::sub(pb, arc_point(*arc, arc->sweep))));
            if (!(d > kDrift * tol)) continue;
            std::vector<Vec3> poles = bent_poles(*arc, pa, pb);
            save_edge(p, e);
            p.edges[e].curve = step::Spline{std::move(poles)};
            ++count;
        }
    }
    if (switch_on("QF_TRACE")) trace_out("bend_arc_ends: " + std::to_string(count) + " arcs");
    return count;
}

}  // namespace qel::facet
