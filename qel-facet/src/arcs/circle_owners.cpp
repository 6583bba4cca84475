// Circle owners. Where a seam became an exact circle between two tangent faces
// (a fillet and its wall, a dome and its cylinder), mesh triangles next to the
// circle may still belong to the face on the wrong side of it. The side of a
// face is the area-weighted direction of its triangles from the circle in the
// meridian half-plane, measured across the second face's normal; a triangle
// within reach of the circle that lies on the other face's side, and on its
// surface, moves to that face.
#include "qel/facet/arcs/circle_owners.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "qel/core/angles.hpp"
#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/arcs/arc_queries.hpp"
#include "qel/facet/arcs/run_maps.hpp"
#include "qel/facet/arcs/seam_fits.hpp"
#include "qel/facet/geometry/distance.hpp"

namespace qel::facet {

using namespace qel::step;

namespace {

constexpr double kTangentFaces = 0.001;  // 1 - |n_a . n_b| of faces tangent along the circle

struct CircleRecord {
    Id edge = 0;
    bool arc = false;
    Circle circle{};  // unit axis
    Vec3 ref_dir{};
    double sweep = 0;
    Id a = 0;
    Id b = 0;
};

// The start direction of a full circle: across the axis from the coordinate
// axis along which the circle's axis has its smallest component.
Vec3 circle_start(const Vec3& axis) {
    const double x = std::abs(axis[0]);
    const double y = std::abs(axis[1]);
    const double z = std::abs(axis[2]);
    const Vec3 e = x <= y && x <= z ? Vec3{1, 0, 0} : y <= z ? Vec3{0, 1, 0} : Vec3{0, 0, 1};
    return normalized(cross(e, axis));
}

// Distance of a corner from a face's surface; a plane by its stored normal.
std::optional<double> corner_distance(const Surface& s, const Vec3& q) {
    if (const auto* plane = std::get_if<Plane>(&s)) return std::abs(dot(plane->normal, sub(q, plane->origin)));
    return surface_distance(s, q);
}

std::vector<CircleRecord> circle_records(const Polyhedron& p) {
    const EdgeFaces ef = edge_faces(p.faces);
    std::vector<Id> ids;
    for (const auto& entry : ef) ids.push_back(entry.first);
    std::sort(ids.begin(), ids.end());
    std::vector<CircleRecord> out;
    for (const Id e : ids) {
        const auto& uses = ef.at(e);
        if (uses.size() != 2 || uses[0].face == uses[1].face) continue;
        const Curve& curve = qel::at(p.edges, e).curve;
        if (const auto* c = get_if<Circle>(&curve))
            out.push_back({e, false, {c->center, normalized(c->axis), c->r}, {}, 0, uses[0].face, uses[1].face});
        else if (const auto* arc = get_if<Arc>(&curve))
            out.push_back({e, true, {arc->center, normalized(arc->axis), arc->r}, arc->ref_dir, arc->sweep,
                           uses[0].face, uses[1].face});
    }
    return out;
}

}  // namespace

void circle_owners(Polyhedron& p, double tol) {
    const bool trace = switch_on("QF_TRACE");
    for (const CircleRecord& rec : circle_records(p)) {
        if (!qel::at(p.faces, rec.a) || !qel::at(p.faces, rec.b)) continue;
        const Surface sa = p.faces[rec.a]->surface;
        const Surface sb = p.faces[rec.b]->surface;
        const Circle& c = rec.circle;
        const Vec3 u = rec.arc ? normalized(rec.ref_dir) : circle_start(c.axis);
        const Vec3 p0 = add(c.center, scale(u, c.r));
        const auto da = signed_distance(sa, p0);
        const auto db = signed_distance(sb, p0);
        if (!da || !db || 1 - std::abs(dot(da->normal, db->normal)) > kTangentFaces) continue;
        const double reach = tangent_reach(sa, sb, tol);
        const double o = -dot(c.axis, db->normal);
        const double t = dot(u, db->normal);
        const double side_a = circle_side(c, o, t, p, rec.a);
        const double side_b = circle_side(c, o, t, p, rec.b);
        if (trace)
            trace_out("circle_owners " + std::to_string(rec.a) + "|" + std::to_string(rec.b) + " " +
                      surface_kind_name(sa) + " " + surface_kind_name(sb) + " r " + fixed_text(c.r * 10, 3) +
                      " reach " + fixed_text(reach * 10, 4) + ": sides " + real_text(side_a) + " " +
                      real_text(side_b));
        if (side_a * side_b >= 0) continue;

        // Triangles of `from` that go to `to`, judged before any moves.
        std::vector<std::pair<Id, Id>> moves;  // (triangle, from face)
        std::uint64_t stay = 0;
        const auto judge = [&](Id from, const Surface& onto, double side_to) {
            for (const Id tri : qel::at(p.tris, from)) {
                const Triangle& corners = qel::at(p.triangles, tri);
                const Vec3& p1 = qel::at(p.vertices, corners[0]);
                const Vec3& p2 = qel::at(p.vertices, corners[1]);
                const Vec3& p3 = qel::at(p.vertices, corners[2]);
                const Vec3 w = sub(divide(add(add(p1, p2), p3), 3.0), c.center);
                const double h = dot(w, c.axis);
                const Vec3 radial = sub(w, scale(c.axis, h));
                const double d = norm(radial) - c.r;
                if (std::sqrt(h * h + d * d) > reach) continue;
                if (rec.arc) {
                    const Vec3 v = cross(c.axis, u);
                    double phi = std::fmod(std::atan2(dot(radial, v), dot(radial, u)), kTwoPi);
                    if (phi < 0) phi += kTwoPi;
                    if (!(phi <= rec.sweep + reach / c.r || phi >= kTwoPi - reach / c.r)) continue;
                }
                if (!((h * t + d * o) * side_to > 0)) continue;
                const bool on = std::all_of(corners.begin(), corners.end(), [&](Id v) {
                    const auto dist = corner_distance(onto, qel::at(p.vertices, v));
                    return dist && *dist <= tol;
                });
                if (on) moves.emplace_back(tri, from);
                else ++stay;
            }
        };
        judge(rec.a, sb, side_b);
        judge(rec.b, sa, side_a);
        if (trace)
            trace_out("circle_owners " + std::to_string(rec.a) + "|" + std::to_string(rec.b) + ": " +
                      std::to_string(moves.size()) + " triangles to the other side, " + std::to_string(stay) +
                      " stay");
        for (const auto& [tri, from] : moves) {
            const Id to = from == rec.a ? rec.b : rec.a;
            std::erase(p.tris[from], tri);
            p.tris[to].push_back(tri);
        }
    }
}

}  // namespace qel::facet
