// Cylinder and cone fit by axis search. The start axis is the longest cross
// product of two sampled facet normals (the normals of a surface of revolution
// all cross its axis); a pattern search then tilts the axis by a shrinking angle
// while the RMS distance falls. Patches that surround their axis are refused:
// callers use this fit for partial patches, whose open side makes the axis
// search well posed.
#include "qel/core/sorting.hpp"
#include "qel/facet/revolve/fit_revolution.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "mesh/triangle_sides.hpp"
#include "qel/core/angles.hpp"
#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/numerics.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/geometry/circle_fit.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/uv_crossings.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/revolve/axis_snap.hpp"

namespace qel::facet {

using step::Vec2;
using step::Vec3;

namespace {

constexpr std::size_t kMaxNormals = 200;                 // sampled triangle normals
constexpr double kMinCross = 0.03489949670250097;        // sin 2 deg: normals closer than this are parallel
constexpr double kStartStep = 0.08726646259971647;       // 5 deg, first tilt of the pattern search
constexpr double kEndStep = 0.00017453292519943296;      // 0.01 deg, the search stops at this tilt
constexpr double kMinFreeAngle = 1.0471975511965976;           // 60 deg of free angle the points must leave

std::vector<Vec3> triangle_points(const Polyhedron& p, const std::vector<Id>& tris) {
    std::vector<Id> ids;
    for (const Id t : tris)
        for (const Id v : qel::at(p.triangles, t)) ids.push_back(v);
    sort_distinct(ids);
    std::vector<Vec3> out;
    out.reserve(ids.size());
    for (const Id v : ids) out.push_back(qel::at(p.vertices, v));
    return out;
}

std::vector<Vec3> sampled_normals(const Polyhedron& p, const std::vector<Id>& tris) {
    const std::size_t stride = std::max<std::size_t>(1, (tris.size() + kMaxNormals - 1) / kMaxNormals);
    std::vector<Vec3> out;
    for (std::size_t i = 0; i < tris.size(); i += stride)
        if (const auto n = mesh_triangle_normal(p.vertices, qel::at(p.triangles, tris[i])).normal)
            out.push_back(*n);
    return out;
}

std::optional<Vec3> start_axis(const std::vector<Vec3>& normals) {
    Vec3 best{};
    double best_len = 0;
    for (std::size_t i = 0; i < normals.size(); ++i)
        for (std::size_t j = i + 1; j < normals.size(); ++j) {
            const Vec3 c = step::cross(normals[i], normals[j]);
            const double len = step::norm(c);
            if (len > best_len) {
                best_len = len;
                best = c;
            }
        }
    if (!(best_len >= kMinCross)) return std::nullopt;
    return step::normalized(best);
}

const Vec3& origin_of(const step::Surface& s) {
    if (const auto* c = std::get_if<step::Cylinder>(&s)) return c->origin;
    return std::get<step::Cone>(s).origin;
}

// The largest angle about the axis (frame of `axis`, centred on `origin`) that
// holds no point, the wrap-around included.
double largest_gap(const std::vector<Vec3>& points, const Vec3& origin, const Vec3& axis) {
    const PlaneFrame f = plane_frame(axis);
    std::vector<double> angles;
    angles.reserve(points.size());
    for (const Vec3& q : points) {
        const Vec3 d = step::sub(q, origin);
        angles.push_back(std::atan2(step::dot(f.e2, d), step::dot(f.e1, d)));
    }
    if (angles.empty()) return 0;
    std::sort(angles.begin(), angles.end(), TotalLess{});
    double gap = 2 * std::numbers::pi + angles.front() - angles.back();
    for (std::size_t i = 1; i < angles.size(); ++i) gap = std::max(gap, angles[i] - angles[i - 1]);
    return gap;
}

// Pattern search of the axis: tilts it by `step` towards +e1, -e1, +e2, -e2 of
// its frame, takes the tilt with the lowest RMS when that is lower than the
// current fit's, else halves the step, down to 0.01 degrees.
void search_axis(std::span<const Vec3> points, bool cone, Vec3& axis, AxisFit& current) {
    for (double step = kStartStep; step > kEndStep;) {
        const PlaneFrame f = plane_frame(axis);
        const double t = std::tan(step);
        std::optional<AxisFit> best;
        Vec3 best_axis{};
        for (const Vec3& d : {f.e1, step::scale(f.e1, -1), f.e2, step::scale(f.e2, -1)}) {
            const Vec3 trial_axis = step::normalized(step::add(axis, step::scale(d, t)));
            auto trial = fit_about_axis(points, cone, trial_axis);
            if (!trial || !(trial->rms < current.rms)) continue;
            if (!best || total_less(trial->rms, best->rms)) {
                best = std::move(trial);
                best_axis = trial_axis;
            }
        }
        if (best) {
            current = std::move(*best);
            axis = best_axis;
        } else {
            step /= 2;
        }
    }
}

void trace_fit(bool cone, std::size_t tris, const Vec3& axis, const AxisFit& fit) {
    std::string line = "fit_revolution cone ";
    line += cone ? "true" : "false";
    line += ": " + std::to_string(tris) + " tris, axis [";
    for (int i = 0; i < 3; ++i) {
        if (i > 0) line += ", ";
        append_fixed(line, axis[i], 4);
    }
    line += "], rms ";
    append_fixed(line, fit.rms * 10, 4);
    line += " worst ";
    append_fixed(line, fit.worst * 10, 4);
    line += " mm, " + step::to_text(fit.surface);
    trace_out(line);
}

}  // namespace

std::optional<AxisFit> fit_about_axis(std::span<const Vec3> points, bool cone, const Vec3& a) {
    const PlaneFrame f = plane_frame(a);
    double mean_w = 0;
    for (const Vec3& q : points) mean_w += step::dot(a, q);
    mean_w /= static_cast<double>(points.size());

    AxisFit fit;
    if (!cone) {
        std::vector<Vec2> uv;
        uv.reserve(points.size());
        for (const Vec3& q : points) uv.push_back({step::dot(f.e1, q), step::dot(f.e2, q)});
        const auto c = fit_circle(uv);
        if (!c) return std::nullopt;
        const Vec3 origin =
            step::add(step::add(step::scale(a, mean_w), step::scale(f.e1, c->center[0])), step::scale(f.e2, c->center[1]));
        fit.surface = step::Cylinder{origin, a, c->r};
    } else {
        std::vector<Vec3> uvw;
        uvw.reserve(points.size());
        for (const Vec3& q : points) uvw.push_back({step::dot(f.e1, q), step::dot(f.e2, q), step::dot(a, q)});
        const auto c = fit_cone_circle(uvw, mean_w);
        if (!c) return std::nullopt;
        const Vec3 origin =
            step::add(step::add(step::scale(a, mean_w), step::scale(f.e1, c->center[0])), step::scale(f.e2, c->center[1]));
        fit.surface = step::Cone{origin, a, c->r0, c->k};
    }

    double sum = 0;
    for (const Vec3& q : points) {
        const double d = surface_distance(fit.surface, q).value_or(std::numeric_limits<double>::infinity());
        sum += d * d;
        fit.worst = std::max(fit.worst, d);
    }
    fit.rms = std::sqrt(sum / static_cast<double>(points.size()));
    return fit;
}

std::optional<step::Surface> fit_revolution(const Polyhedron& p, const FaceSet& faces, bool cone, double limit) {
    const std::vector<Id> tris = tris_of_faces(p.tris, faces);
    const auto axis0 = start_axis(sampled_normals(p, tris));
    if (!axis0) return std::nullopt;
    const std::vector<Vec3> points = triangle_points(p, tris);
    auto current = fit_about_axis(points, cone, *axis0);
    if (!current) return std::nullopt;

    Vec3 axis = *axis0;
    search_axis(points, cone, axis, *current);

    for (int i = 0; i < 3; ++i) {
        if (!(std::fabs(axis[i]) >= kCosTwoDegrees)) continue;
        Vec3 snapped{0, 0, 0};
        snapped[i] = std::copysign(1.0, axis[i]);
        if (snapped != axis)
            if (auto fit = fit_about_axis(points, cone, snapped); fit && fit->worst <= limit) current = std::move(fit);
        break;
    }

    if (largest_gap(points, origin_of(current->surface), axis) < kMinFreeAngle) return std::nullopt;
    if (switch_on("QF_TRACE")) trace_fit(cone, tris.size(), axis, *current);
    return current->surface;
}

std::optional<step::Surface> refit_revolution(std::span<const Vec3> points, const Vec3& start_axis, bool cone,
                                              double tol) {
    Vec3 axis = step::unit_or_zero(start_axis);
    auto current = fit_about_axis(points, cone, axis);
    if (!current) return std::nullopt;
    search_axis(points, cone, axis, *current);
    if (const auto snapped = snap_to_coordinate_axis(axis); snapped && *snapped != axis)
        if (auto fit = fit_about_axis(points, cone, *snapped); fit && fit->worst <= current->worst + 0.1 * tol)
            current = std::move(fit);
    return current->surface;
}

}  // namespace qel::facet
