// Geometric queries of the arc-seam pass: a plane refit over a slab of points,
// the planes that touch a cylinder face, the tori and cylinders that continue a
// tube, and the distance and side of points and faces against a circle.
#include "qel/facet/arcs/arc_queries.hpp"

#include <cmath>
#include <limits>

#include "qel/core/fault.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/mesh/planar_regions.hpp"

namespace qel::facet {

using namespace qel::step;

namespace {

constexpr double kPlaneAlongAxis = 0.001;  // |k . a| of a plane parallel to a cylinder's axis
constexpr double kSamePlane = 1e-9;   // normals and offsets of one plane agree this well
constexpr double kAcrossTube = 1e-6;  // |A . s| of a torus axis across a tube
// The bend test is relative, so with tol 0.01 radii and positions must agree within 0.001.
constexpr double kBendFit = 0.1;      // of tol: radii and positions of a bend agree this well
constexpr double kTubeMatch = 1e-9;       // a crossing cylinder matches the tube this exactly

}  // namespace

// Keeps the points whose height along d above o lies in [lo, hi], both ends included, and fits a
// plane to them. With lo 0 and hi 2, heights -0.1, 0, 1 and 2 leave three points, just enough for
// a fit. The returned normal never points against d.
std::optional<PlaneThrough> slab_plane(std::span<const Vec3> points, const Vec3& o, const Vec3& d, double lo,
                                       double hi) {
    std::vector<Vec3> kept;
    for (const Vec3& p : points) {
        const double h = dot(sub(p, o), d);
        // A NaN height fails both comparisons, so such a point never reaches the fit.
        if (lo <= h && h <= hi) kept.push_back(p);
    }
    if (kept.size() < 3) return std::nullopt;
    const PlaneFit fit = fit_plane(kept);
    if (!step::finite(fit.normal)) return std::nullopt;
    // A dot product of -0 turns the normal round too.
    const Vec3 n = std::signbit(dot(fit.normal, d)) ? scale(fit.normal, -1) : fit.normal;
    return PlaneThrough{fit.origin, n};
}

// Walks the edges of f and tests the plane faces on them. The uses of an edge include f itself,
// which drops out because its surface is a cylinder. Planes come in the order the loops first meet
// them.
std::vector<PlaneThrough> tangent_planes(const FaceTable& faces, const EdgeFaces& edge_faces, Id f, double tol) {
    std::vector<PlaneThrough> planes;
    const auto& face = qel::at(faces, f);
    if (!face) return planes;
    const auto* cyl = std::get_if<step::Cylinder>(&face->surface);
    if (!cyl) return planes;
    for (const auto& loop : face->loops)
        for (const auto& use : loop)
            for (const FaceUse& other : edge_uses(edge_faces, use.edge)) {
                const auto& g = qel::at(faces, other.face);
                if (!g) continue;
                const auto* plane = std::get_if<step::Plane>(&g->surface);
                if (!plane) continue;
                const Vec3 k = normalized(plane->normal);
                const Vec3& q = plane->origin;
                if (!(std::abs(dot(k, cyl->axis)) <= kPlaneAlongAxis)) continue;
                // The distance from the cylinder's origin to the plane must equal the radius: with
                // r 5 and tol 0.01, a distance of 5.004 passes. Measuring at one point is enough
                // only because the plane was just found to be nearly parallel to the axis.
                if (!(std::abs(std::abs(dot(sub(cyl->origin, q), k)) - cyl->r) <= tol)) continue;
                bool seen = false;
                // A wall met along several edges is listed once. Opposite normals count as the
                // same plane, hence the absolute value of the dot product.
                for (const PlaneThrough& known : planes)
                    seen = seen || (1 - std::abs(dot(k, known.normal)) < kSamePlane &&
                                    std::abs(dot(known.normal, sub(known.point, q))) < kSamePlane);
                if (!seen) planes.push_back({q, k});
            }
    return planes;
}

// A torus continues the tube when the tube's axis line is tangent to its centre circle and the
// tube radii agree.
std::vector<TorusMatch> continuing_tori(const FaceTable& faces, const FaceSet& ids, const FaceSet& skip,
                                        const TubeAxis& tube, double tol) {
    std::vector<TorusMatch> out;
    const double near = kBendFit * tol;
    for (const Id t : ids) {
        if (skip.contains(t)) continue;
        const auto& face = qel::at(faces, t);
        if (!face) continue;
        const auto* torus = std::get_if<step::Torus>(&face->surface);
        if (!torus) continue;
        const Vec3& c = torus->center;
        const Vec3& axis = torus->axis;
        const Vec3 delta = sub(c, tube.origin);
        // Distance of the torus centre from the tube's axis line; removing the part along the axis
        // this way needs tube.axis to be a unit vector.
        const double off_axis = norm(sub(delta, scale(tube.axis, dot(delta, tube.axis))));
        // With the axes perpendicular, the whole tube line keeps one height over the torus's
        // equatorial plane, so testing tube.origin alone settles it. For major 10 and tol 0.01,
        // the centre must then lie 9.999 to 10.001 from the line.
        if (std::abs(dot(axis, tube.axis)) < kAcrossTube && std::abs(torus->minor - tube.r) <= near &&
            std::abs(dot(axis, sub(tube.origin, c))) <= near && std::abs(off_axis - torus->major) <= near)
            out.push_back({t, c, axis, torus->major, torus->minor});
    }
    return out;
}

// For each admissible cylinder of the tube's radius that crosses it at right angles, level with
// tube.origin, gives the plane through that cylinder's axis parallel to the tube's axis.
std::vector<OffsetPlane> crossing_cylinder_planes(const FaceTable& faces, const FaceSet& ids,
                                                  const FaceSet& admissible, const TubeAxis& tube) {
    std::vector<OffsetPlane> out;
    for (const Id t : ids) {
        const auto& face = qel::at(faces, t);
        if (!face) continue;
        const auto* cyl = std::get_if<step::Cylinder>(&face->surface);
        if (!cyl || !admissible.contains(t)) continue;
        const Vec3& g = cyl->origin;
        if (!(std::abs(cyl->r - tube.r) < kTubeMatch && std::abs(dot(cyl->axis, tube.axis)) < kTubeMatch &&
              std::abs(dot(sub(g, tube.origin), tube.axis)) < kTubeMatch))
            continue;
        // The axes are perpendicular here, so the cross product is well away from zero length.
        Vec3 m = normalized(cross(cyl->axis, tube.axis));
        // Turns the normal towards the tube's origin; when that origin lies in the plane, the
        // cross product's own sense stays.
        if (dot(m, sub(tube.origin, g)) < 0) m = scale(m, -1);
        out.push_back({m, dot(m, g)});
    }
    return out;
}

double circle_distance(const step::Circle& c, const Vec3& q) { return circle_distance(q, c.center, c.axis, c.r); }

// Sums, weighted by triangle area, the unit directions from the circle to the centroids, projected
// on (w_rho, w_z), and returns only the sign. With weights (1, 0) and radius 5, a lone triangle
// centred at radius 7 gives 1.
double circle_side(const step::Circle& c, double w_rho, double w_z, const Polyhedron& p, Id f) {
    const auto& tris = qel::at(p.tris, f);
    if (tris.empty()) return -1.0;
    double sum = 0;
    for (const Id t : tris) {
        const Triangle& tri = qel::at(p.triangles, t);
        const Vec3& p1 = qel::at(p.vertices, tri[0]);
        const Vec3& p2 = qel::at(p.vertices, tri[1]);
        const Vec3& p3 = qel::at(p.vertices, tri[2]);
        const double w = norm(step::area_vector(p1, p2, p3));
        const Vec3 g = divide(add(add(p1, p2), p3), 3.0);
        const Vec3 off = sub(g, c.center);
        const double z = dot(off, c.axis);
        const double h = norm(sub(off, scale(c.axis, z))) - c.r;
        const double k = std::sqrt(z * z + h * h);
        // The floor makes a centroid exactly on the circle add 0 instead of the NaN of 0/0.
        sum += w * (h * w_rho + z * w_z) / std::max(k, 1e-300);
    }
    // Without this, the sign bit of a NaN would be read as a side.
    if (std::isnan(sum)) return std::numeric_limits<double>::quiet_NaN();
    return std::signbit(sum) ? -1.0 : 1.0;
}

}  // namespace qel::facet
