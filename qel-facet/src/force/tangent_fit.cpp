// Tangent fit. Two planes are tangent only when they coincide, so a plane
// region is forced onto the other plane together with it. A cylinder must
// already meet the plane nearly tangentially (within 10 degrees at every shared
// node); it is refitted to its mesh with the tangency as heavily weighted extra
// rows, about an axis laid into the plane, or along the line of the plane and a
// second neighbouring plane that the cylinder also meets tangentially.
#include "qel/facet/force/tangent_fit.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <string>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/force/element_faces.hpp"
#include "qel/facet/force/force_nodes.hpp"
#include "qel/facet/geometry/circle_fit.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/uv_crossings.hpp"
#include "qel/facet/polyhedron_queries.hpp"

namespace qel::facet {

using step::Vec3;

namespace {

constexpr double kTenDegreeCos = 0.984807753012208;     // cos 10 deg
// Two planes whose normals are closer than this count as parallel, since their cut line would be
// too poorly defined to serve as an axis.
constexpr double kCrossingSin = 0.17364817766693033;   // sin 10 deg
constexpr double kMaxNodeMove = 0.1;                         // largest node move of the force
constexpr double kWeight = 1000;                       // tangency rows weigh sqrt(n) x this
constexpr double kRadiusGuard = 1e-12;                 // points this close to the centre give no row
// An absolute bound on the determinant, not scaled to the size of the matrix entries.
constexpr double kSingular = 1e-30;                    // determinant of a singular system
constexpr double kTangentStepDone = 1e-10;                   // step size that ends the iteration
constexpr int kTangentFitSteps = 50;

using SortedNodes = std::set<Id>;

SortedNodes face_set_nodes(const Polyhedron& p, const FaceSet& faces) {
    SortedNodes out;
    for (const Id f : faces)
        for (const Id v : face_nodes(p, f)) out.insert(v);
    return out;
}

// The cylinder's normal at every node of `face` that is in `nodes` is parallel
// to `dir` within 10 degrees; false when there is no such node.
bool tangent_at_nodes(const Polyhedron& p, const SortedNodes& nodes, const step::Surface& s, Id face, const Vec3& dir) {
    // Stays false when the face shares no node with the set, so a face that does not touch the
    // region cannot pass as tangent.
    bool any = false;
    for (const Id v : face_nodes(p, face)) {
        if (!nodes.contains(v)) continue;
        any = true;
        const auto n = surface_normal(s, qel::at(p.vertices, v));
        // The absolute value accepts normals pointing either way. The negated comparison also
        // turns a NaN into a refusal, as does a node where the surface has no normal.
        if (!n || !(std::fabs(step::dot(*n, dir)) >= kTenDegreeCos)) return false;
    }
    return any;
}

// Looks for a second plane that can fix the axis direction together with `other`. The first
// candidate that passes wins, so the order of `candidates` decides between several; the number
// paired with each id is not used. A candidate must be a live plane, cross `n_other` by more than
// 10 degrees, and be tangent to the cylinder at the nodes it shares with the region.
std::optional<TangentPlane> find_tangent_plane(const std::vector<std::pair<Id, double>>& candidates, Id other,
                                              const Polyhedron& p, const SortedNodes& nodes, const step::Surface& s,
                                              const Vec3& n_other) {
    for (const auto& [g, value] : candidates) {
        if (g == other || g >= p.faces.size() || !p.faces[g]) continue;
        const auto* plane = std::get_if<step::Plane>(&p.faces[g]->surface);
        if (!plane) continue;
        if (!(step::norm(step::cross(plane->normal, n_other)) > kCrossingSin)) continue;
        if (tangent_at_nodes(p, nodes, s, g, plane->normal)) return TangentPlane{plane->origin, plane->normal};
    }
    return std::nullopt;
}

// Solves the 3x3 system a·x = b by Cramer's rule: each unknown is the determinant with its column
// replaced by b, divided by the determinant of a. Gives nothing when that divisor is too small or
// NaN.
std::optional<std::array<double, 3>> cramer(const std::array<std::array<double, 3>, 3>& a,
                                            const std::array<double, 3>& b) {
    auto det = [](const std::array<std::array<double, 3>, 3>& m) {
        return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    };
    const double d = det(a);
    if (!(std::fabs(d) >= kSingular)) return std::nullopt;
    std::array<double, 3> x{};
    for (int c = 0; c < 3; ++c) {
        auto m = a;
        for (int r = 0; r < 3; ++r) m[r][c] = b[r];
        x[c] = det(m) / d;
    }
    return x;
}

std::string plane_list_text(const std::vector<TangentPlane>& planes) {
    std::string out = "[";
    for (std::size_t i = 0; i < planes.size(); ++i) {
        if (i > 0) out += ", ";
        out += "(" + step::to_text(planes[i].origin) + ", " + step::to_text(planes[i].normal) + ")";
    }
    return out + "]";
}

// Turns the move-limit refusal of force_onto into the wording snap_faces uses for the same case;
// other reasons pass through unchanged.
std::string rewritten(std::string why) {
    return why == "node: move too far" ? std::string("node: move over the limit") : why;
}

// Expects every entry of `surfaces` to be a plane, which tangent_fit checks first; std::get would
// throw otherwise.
ForceResult plane_case(Polyhedron& p, const FaceSet& region, Id other, const step::Plane& target,
                       const std::vector<step::Surface>& surfaces, double tol) {
    for (const step::Surface& s : surfaces)
        if (!(std::fabs(step::dot(std::get<step::Plane>(s).normal, target.normal)) >= kTenDegreeCos))
            return std::string("the faces meet at an angle");
    // `other` joins the set although it already lies on the target, so both sides of the shared
    // border are forced in one call.
    FaceSet set = region;
    set.insert(other);
    ForceResult first = force_onto(p, set, target, other, kMaxNodeMove, tol, true);
    if (forced(first)) return first;
    // Second attempt with the last flag switched off. If it is refused too, the reason reported is
    // that of the first attempt.
    ForceResult second = force_onto(p, set, target, other, kMaxNodeMove, tol, false);
    if (forced(second)) return second;
    return rewritten(std::get<std::string>(std::move(first)));
}

ForceResult cylinder_case(Polyhedron& p, const FaceSet& region, Id other, const step::Plane& plane,
                          const step::Surface& surface, double tol) {
    const auto& c = std::get<step::Cylinder>(surface);
    const Vec3 n_o = plane.normal;
    const SortedNodes nodes = face_set_nodes(p, region);
    if (!tangent_at_nodes(p, nodes, surface, other, n_o)) return std::string("the faces meet at an angle");
    const auto second = find_tangent_plane(element_faces(p, region), other, p, nodes, surface, n_o);

    Vec3 axis{};
    std::vector<TangentPlane> planes{{plane.origin, plane.normal}};
    if (second) {
        // The cut line of both planes is the only direction lying in both, so a cylinder tangent
        // to both must run along it. The cross product cannot vanish here, because
        // find_tangent_plane demands more than 10 degrees between the normals.
        axis = step::unit_or_zero(step::cross(n_o, second->normal));
        // The cross product may point either way; the sign is chosen to keep the direction of the
        // old axis.
        if (step::dot(axis, c.axis) < 0) axis = step::scale(axis, -1);
        planes.push_back(*second);
    } else {
        // Removes the part of the old axis along the plane normal. With normal (0, 0, 1) and axis
        // (0.995, 0, 0.1) this leaves (0.995, 0, 0), scaled to (1, 0, 0). The tangency check above
        // keeps the axis within about 10 degrees of the plane, so the remainder is never near
        // zero.
        axis = step::unit_or_zero(step::sub(c.axis, step::scale(n_o, step::dot(c.axis, n_o))));
    }

    // A set, so that a vertex shared by several triangles counts once in the fit rather than once
    // per triangle.
    std::set<Id> vertex_ids;
    for (const Id t : tris_of_faces(p.tris, region))
        for (const Id v : qel::at(p.triangles, t)) vertex_ids.insert(v);
    std::vector<Vec3> points;
    points.reserve(vertex_ids.size());
    for (const Id v : vertex_ids) points.push_back(qel::at(p.vertices, v));

    const auto fitted = tangent_cylinder(points, axis, planes);
    if (!fitted) return std::string("no tangent cylinder");
    if (switch_on("QF_TRACE"))
        trace_out("fit_tangent: " + std::to_string(planes.size()) + " planes " + plane_list_text(planes) + ", " +
                  step::to_text(surface) + " -> " + step::to_text(step::Surface{*fitted}));
    ForceResult r = force_onto(p, region, *fitted, std::nullopt, kMaxNodeMove, tol, true);
    if (forced(r)) return r;
    return rewritten(std::get<std::string>(std::move(r)));
}

}  // namespace

// Reduces the task to a circle in the plane across the axis: points become 2D points, tangent
// planes become lines, and Gauss-Newton steps adjust centre and radius together. `axis` must be a
// unit vector perpendicular to the plane normals, otherwise the lines lose their unit normals and
// the distances to them are wrong.
std::optional<step::Cylinder> tangent_cylinder(std::span<const Vec3> points, const Vec3& axis,
                                               const std::vector<TangentPlane>& planes) {
    const PlaneFrame f = plane_frame(axis);
    std::vector<step::Vec2> mapped;
    mapped.reserve(points.size());
    for (const Vec3& q : points) mapped.push_back({step::dot(q, f.e1), step::dot(q, f.e2)});
    const auto start = fit_circle(mapped);
    if (!start) return std::nullopt;
    double cx = start->center[0], cy = start->center[1], r = start->r;

    struct Line2 {
        double mx, my, d, s;
    };
    std::vector<Line2> lines;
    for (const TangentPlane& pl : planes) {
        const double mx = step::dot(pl.normal, f.e1), my = step::dot(pl.normal, f.e2);
        const double d = step::dot(pl.origin, pl.normal);
        // `s` records on which side of the line the starting centre lies and stays fixed during
        // the iteration. Tangency then reads: signed distance of the centre equals s·r. For the
        // line y = 0 with normal (0, 1), a centre at y = -5 and r = 5 gives s = -1 and -5 - 0 -
        // (-1)·5 = 0.
        lines.push_back({mx, my, d, cx * mx + cy * my < d ? -1.0 : 1.0});
    }
    // Growing with the root of the point count keeps the balance independent of mesh density: for
    // 100 points w is 10000, so a squared tangency row weighs 1e8 against a sum over 100 point
    // rows.
    const double w = std::sqrt(static_cast<double>(points.size())) * kWeight;
    for (int iter = 0; iter < kTangentFitSteps; ++iter) {
        std::array<std::array<double, 3>, 3> a{};
        std::array<double, 3> b{};
        // Adds one equation to the normal equations: a collects the products of the row with
        // itself, b the negated row times residual, so that solving gives the step to add.
        auto add_row = [&](const std::array<double, 3>& row, double residual) {
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) a[i][j] += row[i] * row[j];
                b[i] -= row[i] * residual;
            }
        };
        for (const auto& q : mapped) {
            const double dx = q[0] - cx, dy = q[1] - cy;
            const double rho = std::hypot(dx, dy);
            if (!(rho > kRadiusGuard)) continue;
            // The residual is the distance to the centre minus the radius, and the row holds its
            // derivatives by cx, cy and r. A point (3, 4) with centre (0, 0) and r = 4 gives rho =
            // 5, residual 1 and row (-0.6, -0.8, -1).
            add_row({-dx / rho, -dy / rho, -1}, rho - r);
        }
        for (const Line2& l : lines)
            add_row({w * l.mx, w * l.my, -w * l.s}, w * (cx * l.mx + cy * l.my - l.d - l.s * r));
        const auto step = cramer(a, b);
        // The rows do not determine centre and radius together, so there is no step to take.
        if (!step) return std::nullopt;
        cx += (*step)[0];
        cy += (*step)[1];
        r += (*step)[2];
        // All three changes must be tiny to stop. If that never happens, the values after the last
        // step are used.
        if (std::fabs((*step)[0]) < kTangentStepDone && std::fabs((*step)[1]) < kTangentStepDone &&
            std::fabs((*step)[2]) < kTangentStepDone)
            break;
    }
    // The steps do not bound the radius, so it can end up zero or negative.
    if (!(r > 0) || !std::isfinite(r)) return std::nullopt;
    double mean = 0;
    // The circle leaves the position along the axis open; the origin is put at the mean of the
    // points in that direction.
    for (const Vec3& q : points) mean += step::dot(q, axis);
    mean /= static_cast<double>(points.size());
    const Vec3 origin = step::add(step::add(step::scale(axis, mean), step::scale(f.e1, cx)), step::scale(f.e2, cy));
    return step::Cylinder{origin, axis, r};
}

ForceResult tangent_fit(Polyhedron& p, const FaceSet& region, Id other, double tol) {
    if (region.contains(other)) return std::string("no such face");
    if (other >= p.faces.size() || !p.faces[other] || !std::holds_alternative<step::Plane>(p.faces[other]->surface))
        return std::string("tangent only to a plane");
    // Copied, as are the region's surfaces below, so the target stays as it was while force_onto
    // works on `p`.
    const step::Plane plane = std::get<step::Plane>(p.faces[other]->surface);
    std::vector<step::Surface> surfaces;
    for (const Id f : region) {
        if (f >= p.faces.size() || !p.faces[f]) return std::string("no such face");
        surfaces.push_back(p.faces[f]->surface);
    }
    const bool all_planes = std::all_of(surfaces.begin(), surfaces.end(),
                                        [](const step::Surface& s) { return std::holds_alternative<step::Plane>(s); });
    if (all_planes) return plane_case(p, region, other, plane, surfaces, tol);
    // A region of several faces gets here only if not all are planes, and is refused even when
    // every one is a cylinder.
    if (surfaces.size() == 1 && std::holds_alternative<step::Cylinder>(surfaces[0]))
        return cylinder_case(p, region, other, plane, surfaces[0], tol);
    return std::string("only a cylinder or a plane fits tangentially");
}

}  // namespace qel::facet
