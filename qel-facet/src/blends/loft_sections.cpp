// Lofted pipe sections. A section is sampled at the triangles' vertices (held
// to tol) and at each triangle's centroid and side midpoints, which may stray
// from the true surface by the chord error of the facets: their tolerance grows
// with the bend between a triangle and its neighbours. The samples' radial
// offsets from the nominal radius are fitted by ring_fit on ever finer grids
// until one carries every sample.
#include "qel/core/sorting.hpp"
#include "qel/facet/blends/loft_sections.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <variant>

#include "qel/core/angles.hpp"
#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/numerics.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/freeform/ring_fit.hpp"
#include "mesh/triangle_sides.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/fillet_services.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/step/bspline.hpp"
#include "qel/step/surface_eval.hpp"

namespace qel::facet {
namespace {

// Fits a lofted pipe surface to a patch of triangles and finds the faces that lie on or near such
// a surface. ring_angle_range gives an angle interval for a patch in the form loft_section takes
// as phi. loft_section turns the patch into radial offsets around the spine and tries grids from
// coarse to fine until one holds all samples. The remaining functions only read the model:
// grow_on_surface and near_surface_faces share the corner test in carried, while
// tube_zone_neighbours picks neighbouring faces inside a zone around an axis.
constexpr double kWiden = 0.05;  // the angle range grows by this share of its spread at each end
constexpr double kNearFactor = 4.0;  // near_surface_faces takes corners within this many tol
constexpr double kZoneIn = 0.3;      // the tube zone starts this many radii from the axis
constexpr double kZoneOut = 3.0;     // and ends this many radii from it
// Pairs of nu (around the pipe) and nv (along the spine), ordered from 64 to 4096 grid values. The
// first that fits wins, so the order decides the result, and the last one triggers the miss trace.
constexpr std::array<std::array<std::uint32_t, 2>, 8> kLoftGrids{
    {{16, 4}, {24, 6}, {32, 8}, {48, 8}, {64, 12}, {64, 24}, {96, 24}, {128, 32}}};

// Every corner of every triangle of `tris` lies within `limit` of the surface;
// with `need_tris` a face without triangles fails.
bool carried(const Polyhedron& p, Id f, const step::Surface& surface, double limit, bool need_tris) {
    // With need_tris false, a face without triangles passes, as there is no corner to fail.
    const std::vector<Id> tris = face_tris(p.tris, f);
    if (need_tris && tris.empty()) return false;
    for (Id t : tris)
        for (Id v : at(p.triangles, t)) {
            const auto d = surface_distance(surface, at(p.vertices, v));
            // Written as a negated <= so that a NaN distance fails too.
            if (!d || !(*d <= limit)) return false;
        }
    return true;
}

}  // namespace

// Angles wrap, so a plain minimum and maximum would be wrong across the seam. For 3.0 and -3.0 the
// mean direction is π, -3.0 unwraps to 3.283, and the range is 3.0 to 3.283, widened to about
// 2.986 to 3.297, rather than nearly a full turn. The ends may therefore lie beyond ±π.
step::Vec2 ring_angle_range(const Polyhedron& p, const std::vector<Id>& tris, const step::Surface& pipe) {
    std::vector<double> angles;
    for (Id t : tris)
        for (Id v : at(p.triangles, t))
            if (const auto uv = step::pipe_uv(pipe, at(p.vertices, v))) angles.push_back((*uv)[0]);
    const double inf = std::numeric_limits<double>::infinity();
    // An inverted range stands for no angles; it also results when a NaN angle spoils the mean.
    if (angles.empty()) return {inf, -inf};
    double s = 0, c = 0;
    for (double a : angles) {
        s += std::sin(a);
        c += std::cos(a);
    }
    const double m = std::atan2(s, c);
    double lo = inf, hi = -inf;
    for (double a : angles) {
        // fmod keeps the sign of its argument, so negative results are lifted by a full turn
        // before the value is moved back to within π of the mean.
        double w = std::fmod(a - m + std::numbers::pi, kTwoPi);
        if (w < 0) w += kTwoPi;
        w += m - std::numbers::pi;
        if (std::isnan(w)) continue;
        lo = std::min(lo, w);
        hi = std::max(hi, w);
    }
    const double spread = hi - lo;
    return {lo - kWiden * spread, hi + kWiden * spread};
}

std::optional<step::Surface> loft_section(const Polyhedron& p, const std::vector<Id>& tris,
                                          const std::vector<step::Vec3>& spine, const step::Vec3& ref_dir, double r,
                                          const step::Vec2& phi, double tol) {
    // Vertex samples first, then four samples per triangle.
    const std::vector<Id> verts = tri_vertex_ids(p, tris);
    // points and tols run in parallel, and ring later follows the same order; every push to one
    // needs its match in the other.
    std::vector<step::Vec3> points;
    std::vector<double> tols;
    for (Id v : verts) {
        points.push_back(at(p.vertices, v));
        tols.push_back(tol);
    }
    // Entries below this index are vertices and the rest are triangle samples; ring_fit and the
    // trace both rely on that split.
    const std::size_t n_vertices = points.size();

    // Side -> the triangles (ascending) that have it, over the triangles that
    // touch a sample vertex.
    std::vector<char> is_sample(p.vertices.size(), 0);
    for (Id v : verts) is_sample[v] = 1;
    std::unordered_map<PairKey, std::vector<Id>, PairKeyHash> sides;
    // Scans the whole mesh, not just tris, so that the bend across the patch's outer sides is seen
    // as well.
    for (Id t = 0; t < p.triangles.size(); ++t) {
        const Triangle& tri = p.triangles[t];
        if (!is_sample[tri[0]] && !is_sample[tri[1]] && !is_sample[tri[2]]) continue;
        for (int k = 0; k < 3; ++k) sides[pair_key(tri[k], tri[(k + 1) % 3])].push_back(t);
    }
    for (Id t : tris) {
        const Triangle& tri = at(p.triangles, t);
        const TriangleNormal tn = mesh_triangle_normal(p.vertices, at(p.triangles, t));
        double bend = 0;
        if (tn.normal)
            for (int k = 0; k < 3; ++k) {
                const auto& list = sides[pair_key(tri[k], tri[(k + 1) % 3])];
                // Takes the lowest-numbered other triangle on the side; a side without one adds no
                // bend.
                const auto other = std::find_if(list.begin(), list.end(), [t](Id u) { return u != t; });
                if (other == list.end()) continue;
                const TriangleNormal on = mesh_triangle_normal(p.vertices, at(p.triangles, *other));
                if (!on.normal) continue;
                const double side = step::norm(step::sub(p.vertices[tri[(k + 1) % 3]], p.vertices[tri[k]]));
                // Rounding can push the dot product just past 1, where acos would return NaN.
                const double angle = std::acos(std::clamp(step::dot(*tn.normal, *on.normal), -1.0, 1.0));
                // An arc's height over its chord is about chord times angle over 8. The chord here
                // is the triangle's height over this side, twice the area divided by the side: a
                // height of 0.4 and an angle of 0.1 give 0.005. The largest of the three sides
                // counts.
                bend = std::max(bend, angle * (2 * tn.area / std::max(side, 1e-12)) * 0.125);
            }
        const step::Vec3 &A = p.vertices[tri[0]], &B = p.vertices[tri[1]], &C = p.vertices[tri[2]];
        // The result lies between 5 and 9 tol. For tol 0.001, a bend of 0 gives 0.005, 0.004 gives
        // 0.007 and 0.01 gives 0.009.
        const double sample_tol = tol + std::clamp(1.5 * bend, 4 * tol, 8 * tol);
        points.push_back(step::scale(step::add(step::add(A, B), C), 1.0 / 3));
        points.push_back(step::scale(step::add(A, B), 0.5));
        points.push_back(step::scale(step::add(B, C), 0.5));
        points.push_back(step::scale(step::add(C, A), 0.5));
        for (int k = 0; k < 4; ++k) tols.push_back(sample_tol);
    }

    // Grid sizes and offsets are still empty; this pipe only serves to map points to angle and
    // spine position, and each candidate below fills in its own.
    step::Pipe pipe{spine, r, ref_dir, false, phi, 0, 0, {}};
    std::vector<RingSample> ring;
    ring.reserve(points.size());
    for (const auto& q : points) {
        const step::Vec2 uv = step::pipe_uv(pipe, q);
        // One sample without finite coordinates gives up the whole section.
        if (!std::isfinite(uv[0]) || !std::isfinite(uv[1])) return std::nullopt;
        // Brings the angle to a share of a turn in [0, 1): -π/2 becomes 0.75. A tiny negative
        // value plus 1 can round to exactly 1, which the last test turns into 0.
        double u = std::fmod(uv[0] / kTwoPi, 1.0);
        if (u < 0) u += 1;
        if (u >= 1) u = 0;
        // The value is the distance to the spine point minus r: with r 0.5, a point 0.52 away
        // gives 0.02.
        ring.push_back({u, uv[1], step::norm(step::sub(q, step::bspline_point(spine, uv[1]))) - r});
    }

    const bool trace = switch_on("QF_TRACE");
    std::optional<step::Surface> found;
    std::string grid_text = "no fit";
    for (const auto& [nu, nv] : kLoftGrids) {
        step::Pipe candidate = pipe;
        candidate.nu = nu;
        candidate.nv = nv;
        candidate.rho = ring_fit(ring, n_vertices, nu, nv);
        const step::Surface s = candidate;
        if (trace && nu == kLoftGrids.back()[0] && nv == kLoftGrids.back()[1]) {
            double worst_v = -std::numeric_limits<double>::infinity(), worst_s = worst_v;
            std::size_t at_v = 0, at_s = 0;
            bool any_v = false, any_s = false;
            for (std::size_t i = 0; i < points.size(); ++i) {
                const auto d = surface_distance(s, points[i]);
                const double dist = d ? *d : std::numeric_limits<double>::infinity();
                if (i < n_vertices) {
                    // Ties replace the earlier entry, so the last of equally bad points is
                    // reported.
                    if (!any_v || !total_less(dist, worst_v)) worst_v = dist, at_v = i, any_v = true;
                } else {
                    // Samples have differing tolerances, so they are ranked by how far they exceed
                    // their own.
                    const double excess = dist - tols[i];
                    if (!any_s || !total_less(excess, worst_s)) worst_s = excess, at_s = i, any_s = true;
                }
            }
            std::string line = "  loft section miss: worst vertex " + fixed_text(worst_v * 10, 4) + " mm at ";
            line += any_v ? fixed_point_text(step::scale(points[at_v], 10), 2) : "[]";
            line += ", worst sample over tol " + fixed_text(worst_s * 10, 4) + " mm at ";
            line += any_s ? fixed_point_text(step::scale(points[at_s], 10), 2) : "[]";
            line += " (tol " + fixed_text((any_s ? tols[at_s] : tol) * 10, 3) + ")";
            trace_out(line);
        }
        // Judged by distance to the finished surface, not by the fit's residuals; a missing or NaN
        // distance fails.
        bool fits = true;
        for (std::size_t i = 0; i < points.size() && fits; ++i) {
            const auto d = surface_distance(s, points[i]);
            fits = d && *d <= tols[i];
        }
        if (fits) {
            found = s;
            grid_text = std::to_string(nu) + "×" + std::to_string(nv);
            break;
        }
    }
    if (trace)
        trace_out("  loft section r " + fixed_text(r * 10, 3) + " mm, φ " + fixed_text(phi[0], 2) + ".." +
                  fixed_text(phi[1], 2) + ", " + std::to_string(tris.size()) + " triangles: " + grid_text);
    return found;
}

// Works in passes: in a chain 1-2-3 starting from face 1, the first pass adds 2, the second 3, and
// a third that adds nothing ends it. The starting faces are not tested themselves, and an empty
// start returns nullopt.
std::optional<FaceSet> grow_on_surface(const Polyhedron& p, FaceSet faces, const step::Surface& surface, double tol) {
    const EdgeFaces map = edge_faces(p.faces);
    for (;;) {
        std::vector<Id> candidates;
        for (Id f : faces)
            for (Id g : edge_neighbours(p, f, map))
                if (!faces.count(g)) candidates.push_back(g);
        sort_distinct(candidates);
        bool grew = false;
        // A face without triangles is refused here, as otherwise it would join on no evidence.
        for (Id g : candidates)
            if (carried(p, g, surface, tol, true)) {
                faces.insert(g);
                grew = true;
            }
        if (!grew) break;
    }
    if (faces.empty()) return std::nullopt;
    return faces;
}

bool in_tube_zone(const TubeZone& zone, const Polyhedron& p, Id g) {
    const auto& face = at(p.faces, g);
    if (!face) return false;
    const step::Surface& s = face->surface;
    if (!std::holds_alternative<step::Cylinder>(s) && !std::holds_alternative<step::Cone>(s) &&
        !std::holds_alternative<step::HeightField>(s))
        return false;
    for (Id t : face_tris(p.tris, g))
        for (Id v : at(p.triangles, t)) {
            const step::Vec3& q = at(p.vertices, v);
            const auto uv = step::pipe_uv(zone.pipe, q);
            // Both ends are excluded: a corner at exactly 0 or 1 along the spine puts the face
            // outside the zone.
            if (!uv || !((*uv)[1] > 0 && (*uv)[1] < 1)) return false;
            const step::Vec3 d = step::sub(q, zone.point);
            // Removes the part of d along the axis, which needs a unit axis. For d = (0.3, 0.4, 2)
            // and axis (0, 0, 1), off is 0.5; with r 0.5 it must lie between 0.15 and 1.5.
            const double off = step::norm(step::sub(d, step::scale(zone.axis, step::dot(d, zone.axis))));
            if (!(off > kZoneIn * zone.r && off < kZoneOut * zone.r)) return false;
        }
    return true;
}

std::vector<Id> tube_zone_neighbours(const Polyhedron& p, const EdgeFaces& map, const FaceSet& walk,
                                     const FaceSet& exclude, const FaceSet& exclude_too, const TubeZone& zone) {
    // A face that borders two faces of walk is listed twice, and the order follows the walk;
    // callers that need distinct ids must sort them out.
    std::vector<Id> out;
    for (Id f : walk)
        for (Id g : edge_neighbours(p, f, map))
            if (!exclude.count(g) && !exclude_too.count(g) && !walk.count(g) && in_tube_zone(zone, p, g))
                out.push_back(g);
    return out;
}

// Filters the given faces without growing them. The limit is wider than the one in
// grow_on_surface, 0.004 for tol 0.001, and a face without triangles is kept.
std::vector<Id> near_surface_faces(const Polyhedron& p, const FaceSet& faces, const step::Surface& surface,
                                   double tol) {
    std::vector<Id> out;
    for (Id f : faces)
        if (carried(p, f, surface, kNearFactor * tol, false)) out.push_back(f);
    return out;
}

}  // namespace qel::facet
