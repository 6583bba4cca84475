// Splitting the welded mesh along an extension path: each crossing inside a
// mesh edge becomes a new vertex, and every triangle with that edge as a side
// is cut in two at it. Only the vertex table, the triangle list and the faces'
// triangle lists change; the faces' borders stay as they are, so the new mesh
// edges are ready for a later cut to follow.
#include <unordered_map>

#include "qel/core/fault.hpp"
#include "qel/facet/segment/extend_line.hpp"
#include "qel/facet/segment/line_maps.hpp"

namespace qel::facet {
namespace {

using step::Vec3;

constexpr double kOnCircle = 1e-5;  // both ends of the crossed edge this near a circle's cylinder: snap onto it

// The foot of x on the cylinder through a circle (centre c, axis n, radius r).
Vec3 cylinder_foot(const Vec3& c, const Vec3& n, double r, const Vec3& x) {
    const Vec3 q = step::sub(x, c);
    const double h = step::dot(q, n);
    const Vec3 rho = step::sub(q, step::scale(n, h));
    return step::add(step::add(c, step::scale(n, h)), step::scale(step::unit_or_zero(rho), r));
}

// p moved onto the cylinder of the first circular face edge (live faces in
// id order, loops and uses in order) on whose cylinder both a and b lie.
Vec3 snap_to_circle(const Polyhedron& p, const Vec3& a, const Vec3& b, const Vec3& point) {
    for (const auto& face : p.faces) {
        if (!face) continue;
        for (const auto& loop : face->loops) {
            for (const auto& use : loop) {
                const step::Curve& curve = qel::at(p.edges, use.edge).curve;
                Vec3 c, n;
                double r = 0;
                if (const auto* circle = get_if<step::Circle>(&curve)) {
                    c = circle->center, n = circle->axis, r = circle->r;
                } else if (const auto* arc = get_if<step::Arc>(&curve)) {
                    c = arc->center, n = arc->axis, r = arc->r;
                } else {
                    continue;
                }
                if (step::norm(step::sub(cylinder_foot(c, n, r, a), a)) < kOnCircle &&
                    step::norm(step::sub(cylinder_foot(c, n, r, b), b)) < kOnCircle)
                    return cylinder_foot(c, n, r, point);
            }
        }
    }
    return point;
}

}  // namespace

PathSplit split_along_path(Polyhedron& p, const std::vector<PathPoint>& path) {
    const std::size_t first_new = p.triangles.size();
    std::unordered_map<Id, Id, IdHash> tri_face = triangle_faces(p);
    PathSplit out;
    for (const PathPoint& point : path) {
        if (const auto* n = std::get_if<Node>(&point)) {
            out.nodes.push_back(n->vertex);
            continue;
        }
        const auto& e = std::get<OnEdge>(point);
        const Vec3 a = qel::at(p.vertices, e.first);
        const Vec3 b = qel::at(p.vertices, e.second);
        const Vec3 at = snap_to_circle(p, a, b, path_position(p.vertices, point));
        const Id u = p.vertices.size();
        p.vertices.push_back(at);
        out.nodes.push_back(u);
        const std::size_t count = p.triangles.size();
        for (Id x = 0; x < count; ++x) {
            const Triangle c = p.triangles[x];
            int side = -1;
            for (int k = 0; k < 3 && side < 0; ++k)
                if (pair_key(c[k], c[(k + 1) % 3]) == pair_key(e.first, e.second)) side = k;
            if (side < 0) continue;
            const Id s0 = c[side], s1 = c[(side + 1) % 3], s2 = c[(side + 2) % 3];
            p.triangles[x] = {corner_of(s0), corner_of(u), corner_of(s2)};
            const Id added = p.triangles.size();
            p.triangles.push_back({corner_of(u), corner_of(s1), corner_of(s2)});
            out.roots.push_back(x < first_new ? x : qel::at(out.roots, x - first_new));
            const auto owner = tri_face.find(x);
            if (owner != tri_face.end()) {
                qel::at(p.tris, owner->second).push_back(added);
                tri_face.emplace(added, owner->second);
            }
        }
    }
    return out;
}

}  // namespace qel::facet
