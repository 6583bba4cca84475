// The refitting edits: tangent (make a face tangent to a neighbouring plane)
// and fit_orig (refit a plane, cylinder or cone face to the STL corners it
// covers and force it onto the better surface).
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "boundary.hpp"
#include "dovrakin_core.h"
#include "face_edit.hpp"
#include "face_region.hpp"
#include "fit_orig.hpp"
#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/scale.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/force/force_nodes.hpp"
#include "qel/facet/force/tangent_fit.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/linalg.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/revolve/axis_snap.hpp"
#include "qel/facet/revolve/fit_revolution.hpp"

namespace dovrakin {
namespace {

using qel::step::Vec3;

constexpr double kRefitLimit = 0.02;  // model units: the largest node move of a refit (0.2 mm)
constexpr double kGainShare = 0.05;   // the refit must lower the worst deviation by more than this x tol
constexpr double kSnapShare = 0.1;    // a snapped plane may be this x tol worse than the free fit

// The largest distance of the points from the surface; infinity as soon as one
// point has no distance, NaN distances skipped.
double worst_distance(const std::vector<Vec3>& points, const qel::step::Surface& s) {
    double worst = 0;
    for (const Vec3& q : points) {
        const auto d = qel::facet::surface_distance(s, q);
        if (!d) return std::numeric_limits<double>::infinity();
        if (*d > worst) worst = *d;
    }
    return worst;
}

EditOutcome refit_face(Model& m, const qel::facet::FaceSet& region, const std::vector<Vec3>& points) {
    auto& p = m.polyhedron;
    const double tol = qel::from_mm(m.tol_mm);
    std::vector<qel::step::Surface> surfaces;
    for (const qel::facet::Id f : region) {
        if (f >= p.faces.size() || !p.faces[f]) return std::string("no such face");
        surfaces.push_back(p.faces[f]->surface);
    }
    if (points.size() < 4) return std::string("too few mesh points");
    if (region.size() > 1) return std::string("one face at a time");
    const qel::step::Surface& old = surfaces.front();
    std::optional<qel::step::Surface> fitted;
    if (const auto* plane = std::get_if<qel::step::Plane>(&old)) {
        fitted = fit_plane(points, plane->normal, tol);
    } else if (const auto* cyl = std::get_if<qel::step::Cylinder>(&old)) {
        fitted = qel::facet::refit_revolution(points, cyl->axis, false, tol);
        if (!fitted) return std::string("no fit");
    } else if (const auto* cone = std::get_if<qel::step::Cone>(&old)) {
        fitted = qel::facet::refit_revolution(points, cone->axis, true, tol);
        if (!fitted) return std::string("no fit");
    } else {
        return std::string("only planes, cylinders and cones refit");
    }
    const double before = worst_distance(points, old);
    const double after = worst_distance(points, *fitted);
    if (after >= before - kGainShare * tol) return std::string("already as close as it gets");
    if (qel::switch_on("QF_TRACE")) {
        std::string line = "refit: worst ";
        qel::append_fixed(line, qel::to_mm(before), 4);
        line += " -> ";
        qel::append_fixed(line, qel::to_mm(worst_distance(points, *fitted)), 4);
        line += " mm, " + qel::step::to_text(*fitted);
        qel::trace_out(line);
    }
    return kept_tol_outcome(m, qel::facet::force_onto(p, region, *fitted, std::nullopt, kRefitLimit, tol, true));
}

// The corners of the STL triangles behind the region's model triangles, at
// model scale, three per model triangle in ascending model-triangle order.
std::vector<Vec3> region_points(const State& s, const qel::facet::FaceSet& region) {
    const Model& m = *s.model;
    std::vector<Vec3> points;
    for (const qel::facet::Id t : qel::facet::tris_of_faces(m.polyhedron.tris, region)) {
        const std::uint64_t stl = qel::at(m.tri_origin, t);
        for (std::uint64_t k = 0; k < 3; ++k) {
            Vec3 q{};
            for (std::uint64_t c = 0; c < 3; ++c) q[c] = qel::from_mm(qel::at(s.positions, 9 * stl + 3 * k + c));
            points.push_back(q);
        }
    }
    return points;
}

}  // namespace

// The least-squares plane of the points, oriented like the old normal and
// snapped to a coordinate axis within 2 degrees when that costs at most
// 0.1 tol in the worst distance.
qel::step::Plane fit_plane(const std::vector<qel::step::Vec3>& points, const qel::step::Vec3& old_normal, double tol) {
    Vec3 c{0, 0, 0};
    for (const Vec3& q : points) c = qel::step::add(c, q);
    c = qel::step::divide(c, static_cast<double>(points.size()));
    qel::facet::Mat3 scatter{};
    for (const Vec3& q : points) {
        const Vec3 d = qel::step::sub(q, c);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) scatter[i][j] += d[i] * d[j];
    }
    Vec3 n = qel::facet::jacobi_eigen(scatter).vectors[0];
    if (qel::step::dot(n, old_normal) < 0) n = qel::step::scale(n, -1);
    if (const auto snapped = qel::facet::snap_to_coordinate_axis(n); snapped && *snapped != n) {
        const double w_snapped = worst_distance(points, qel::step::Plane{c, *snapped});
        const double w_free = worst_distance(points, qel::step::Plane{c, n});
        if (w_snapped <= w_free + kSnapShare * tol) n = *snapped;
    }
    return {c, n};
}

}  // namespace dovrakin

using dovrakin::EditOutcome;
using dovrakin::Model;
using dovrakin::State;

extern "C" {

int32_t tangent(uint32_t tri, uint32_t other) {
    return dovrakin::region_edit(tri, [&](const qel::facet::FaceSet& region, Model& m) {
        return dovrakin::kept_tol_outcome(m, qel::facet::tangent_fit(m.polyhedron, region, other, qel::from_mm(m.tol_mm)));
    });
}

int32_t fit_orig(uint32_t tri) {
    std::vector<qel::step::Vec3> points;
    const std::int32_t first = dovrakin::guarded(dovrakin::session_lock(), [&]() -> std::int32_t {
        const State& s = dovrakin::state();
        const auto region = dovrakin::edit_region(s, tri);
        if (!region) return -1;
        points = dovrakin::region_points(s, *region);
        return 0;
    });
    if (first != 0) return first;
    // The edit runs in a second hold of the lock, on the model as it then is,
    // with the points read in the first.
    return dovrakin::guarded(dovrakin::session_lock(), [&]() -> std::int32_t {
        State& s = dovrakin::state();
        const auto region = dovrakin::edit_region(s, tri);
        if (!region) return -1;
        return dovrakin::run_edit(s, [&](Model& m) { return dovrakin::refit_face(m, *region, points); });
    });
}

}  // extern "C"
