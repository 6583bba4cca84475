// A closed Extrusion bounded by two winding rims gets a seam like a closed pipe,
// and its profile is then refitted so that its parameter starts at the seam;
// the fit uses the face's mesh vertices at their build positions, since passes
// before may have moved nodes off the points the profile came from. The refit
// must succeed wherever it can: a face left without its seam has no parameter
// start on its boundary, and a STEP reader then places the wall by wherever the
// periodic parameter happens to start (a cam wall read back 1 % short). So a
// count that misses is raised as in the first fit; only when no count up to the
// cap carries the points is the face put back as it was.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/sorting.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/extrude/profile_fit.hpp"
#include "qel/facet/passes/pipe_seams.hpp"
#include "qel/step/surface_eval.hpp"

namespace qel::facet {
namespace {

using step::Vec3;

// Length of the closed polygon through the poles, closing step included.
double pole_loop_length(const std::vector<Vec3>& poles) {
    double length = 0;
    for (std::size_t k = 1; k <= poles.size(); ++k)
        length += step::norm(step::sub(poles[k % poles.size()], poles[k - 1]));
    return length;
}

std::vector<Vec3> mesh_points(const Polyhedron& p, Id f) {
    std::vector<Id> ids;
    for (Id t : qel::at(p.tris, f))
        for (Id v : qel::at(p.triangles, t)) ids.push_back(v);
    sort_distinct(ids);
    std::vector<Vec3> points;
    points.reserve(ids.size());
    for (Id v : ids) points.push_back(build_position(p, v));
    return points;
}

}  // namespace

void fit_ranges(Polyhedron& p, double tol) {
    std::vector<Id> closed;
    for (Id f = 0; f < p.faces.size(); ++f)
        if (p.faces[f])
            if (const auto* e = std::get_if<step::Extrusion>(&p.faces[f]->surface); e && e->closed)
                closed.push_back(f);
    for (Id f : closed) {
        const step::Face record = *p.faces[f];
        const step::Surface copy = record.surface;
        const auto& extrusion = std::get<step::Extrusion>(copy);
        const double length = pole_loop_length(extrusion.curve);
        const AngleFn angle = [&copy](const Vec3& q) -> std::optional<double> {
            if (auto uv = step::extrusion_uv(copy, q)) return (*uv)[0];
            return std::nullopt;
        };
        const auto a = pipe_seams(p, f, angle, length / (2 * std::numbers::pi));
        if (!a) continue;
        double s = std::fmod(*a / (2 * std::numbers::pi), 1.0);
        if (s < 0) s += 1;
        const std::vector<Vec3> points = mesh_points(p, f);
        // The refit's knots lie elsewhere on the profile than the old ones, so
        // the old count can miss by a little where the old fit passed.
        std::optional<step::Surface> refit;
        const std::size_t cap = std::max(extrusion.curve.size(), profile_count_cap(points.size()));
        for (std::size_t m = extrusion.curve.size(); !refit && m <= cap; m = next_profile_count(m))
            refit = fit_extrusion_profile(copy, points, s, m, tol);
        if (!refit) {
            face_mut(p, f) = record;
            if (switch_on("QF_TRACE")) trace_out("ext seam: face " + std::to_string(f) + " refit failed, no seam");
            continue;
        }
        face_mut(p, f).surface = std::move(*refit);
    }
}

}  // namespace qel::facet
