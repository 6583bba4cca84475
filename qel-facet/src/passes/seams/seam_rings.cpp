// The ring finders compare surface parameters only: a sphere capping a cylinder
// of its radius, a torus whose spine the cylinder's axis touches (an elbow), a
// torus round whose equator the cylinder runs, a torus resting on a plane. A
// corner patch has no parameters to compare, so its ring is read from the mesh:
// the row of cylinder nodes nearest to where the border runs now.
#include "qel/facet/passes/seam_rings.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_set>

#include "qel/core/fault.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/polyhedron_split.hpp"

namespace qel::facet {
namespace {

using step::Vec3;

constexpr double kRightAngle = 0.001;   // |a . n| below this: axes at right angles
constexpr double kParallelAxisSine = 0.001;     // |n x a| below this: axes parallel
constexpr double kFlat = 0.999999;      // |n . N| at least this: torus lies flat on the plane
constexpr double kOnCylinder = 1e-4;    // node distance from a cylinder taken as on it
constexpr double kRowWidth = 0.001;     // axial spread of one row of cylinder nodes
constexpr std::size_t kRowNodes = 4;    // nodes a row needs to count as a ring
constexpr double kOnSplitPlane = 0.001;      // node distance from the split plane taken as on it

double deviation(const SeamRing& ring, const Vec3& c) {
    if (!ring.circle) return step::dot(step::sub(c, ring.point), ring.direction);
    return step::distance_from_line(c, ring.point, ring.direction) - ring.radius;
}

}  // namespace

// Argument order matters: only a sphere or torus as blend against a cylinder as neighbour can give
// a ring; other pairs yield nothing.
std::optional<SeamRing> tangent_continuation(const step::Surface& blend, const step::Surface& neighbour, double tol) {
    const auto* cyl = std::get_if<step::Cylinder>(&neighbour);
    if (!cyl) return std::nullopt;
    const Vec3& a = cyl->axis;
    if (const auto* s = std::get_if<step::Sphere>(&blend)) {
        // With equal radii and the centre on the axis, the surfaces touch along the great circle
        // square to the axis, so the plane through the sphere's centre cuts there.
        if (std::abs(cyl->r - s->r) <= tol && step::distance_from_line(s->center, cyl->origin, a) <= tol)
            return SeamRing{false, s->center, a, 0, 1};
        return std::nullopt;
    }
    const auto* t = std::get_if<step::Torus>(&blend);
    if (!t) return std::nullopt;
    const Vec3& n = t->axis;
    const double off_axis = step::distance_from_line(t->center, cyl->origin, a);
    if (std::abs(step::dot(a, n)) < kRightAngle) {
        // The axis must lie in the spine's plane and pass major from the centre, which makes it
        // tangent to the spine. For major 10 and minor 2, that is a cylinder of radius 2 whose
        // axis runs 10 from the centre. Kind 0 makes analytic_seam split the neighbour's edges at
        // this plane first.
        if (std::abs(cyl->r - t->minor) <= tol && std::abs(step::dot(step::sub(t->center, cyl->origin), n)) <= tol &&
            std::abs(off_axis - t->major) <= tol)
            return SeamRing{false, t->center, a, 0, 0};
        return std::nullopt;
    }
    if (step::norm(step::cross(n, a)) < kParallelAxisSine) {
        // Coaxial case: major 10 and minor 2 accept a cylinder of radius 12 round the outer
        // equator or 8 through the inner one.
        if (off_axis <= tol &&
            (std::abs(cyl->r - t->major - t->minor) <= tol || std::abs(cyl->r - (t->major - t->minor)) <= tol))
            return SeamRing{false, t->center, n, 0, 1};
    }
    return std::nullopt;
}

std::optional<SeamRing> torus_plane_ring(const step::Surface& torus, const step::Surface& plane, double tol) {
    const auto* t = std::get_if<step::Torus>(&torus);
    const auto* pl = std::get_if<step::Plane>(&plane);
    if (!t || !pl) return std::nullopt;
    const double d = step::dot(step::sub(t->center, pl->origin), pl->normal);
    // The plane may touch from either side, hence the absolute values.
    if (std::abs(step::dot(t->axis, pl->normal)) < kFlat || !(t->major > t->minor) ||
        !(std::abs(std::abs(d) - t->minor) <= tol))
        return std::nullopt;
    // Subtracting the signed height d drops the centre onto the plane whichever way the normal
    // points. The contact there is a circle of radius major.
    return SeamRing{true, step::sub(t->center, step::scale(pl->normal, d)), t->axis, t->major, 1};
}

std::optional<SeamRing> blend_nodes(const Polyhedron& p, const std::vector<step::Loop>& blend_loops, Id neighbour) {
    const auto& slot = qel::at(p.faces, neighbour);
    if (!slot) return std::nullopt;
    const auto* cyl = std::get_if<step::Cylinder>(&slot->surface);
    if (!cyl) return std::nullopt;
    std::unordered_set<Id, IdHash> blend_edges;
    for (const auto& loop : blend_loops)
        for (const auto& use : loop) blend_edges.insert(use.edge);
    const auto axial = [&](const Vec3& q) { return step::dot(step::sub(q, cyl->origin), cyl->axis); };
    // Both ends of each shared edge are summed, so a node between two shared edges counts twice;
    // the mean only has to place the border roughly.
    double sum = 0;
    std::size_t count = 0;
    for (const auto& loop : slot->loops)
        for (const auto& use : loop) {
            if (!blend_edges.contains(use.edge)) continue;
            const step::Edge& e = qel::at(p.edges, use.edge);
            sum += axial(qel::at(p.vertices, e.a)) + axial(qel::at(p.vertices, e.b));
            count += 2;
        }
    // Without a shared edge there is no border to be near, and the mean would divide by zero.
    if (count == 0) return std::nullopt;
    const double mean = sum / static_cast<double>(count);

    std::set<Id> nodes;
    for (Id t : face_tris(p.tris, neighbour))
        for (Id v : qel::at(p.triangles, t)) nodes.insert(v);
    std::vector<double> kept;
    for (Id v : nodes) {
        const Vec3& q = qel::at(p.vertices, v);
        const double t = axial(q);
        // Nodes further than one diameter along the axis from the border are left out, so a
        // distant row cannot become the ring.
        if (std::abs(step::distance_from_line(q, cyl->origin, cyl->axis) - cyl->r) <= kOnCylinder &&
            std::abs(t - mean) <= 2 * cyl->r)
            kept.push_back(t);
    }
    std::sort(kept.begin(), kept.end());
    std::optional<double> best;
    // Rows are cut greedily from the sorted heights, the width measured from a row's first node:
    // 0, 0.0006 and 0.0012 give a row of two, and the third starts the next.
    for (std::size_t i = 0; i < kept.size();) {
        std::size_t j = i;
        double row = 0;
        while (j < kept.size() && kept[j] - kept[i] <= kRowWidth) row += kept[j++];
        if (j - i >= kRowNodes) {
            row /= static_cast<double>(j - i);
            // The strict comparison keeps the lower row when two are equally near.
            if (!best || std::abs(row - mean) < std::abs(*best - mean)) best = row;
        }
        i = j;
    }
    if (!best) return std::nullopt;
    return SeamRing{false, step::add(cyl->origin, step::scale(cyl->axis, *best)), cyl->axis, 0, 1};
}

// Splits straight border edges of the face that cross the plane through P with normal D, using
// only nodes its triangles already have.
void split_edges_at_point(Polyhedron& p, Id face, const Vec3& P, const Vec3& D) {
    const auto& slot = qel::at(p.faces, face);
    if (!slot) return;
    std::set<Id> nodes;
    for (Id t : face_tris(p.tris, face))
        for (Id v : qel::at(p.triangles, t))
            if (std::abs(step::dot(step::sub(qel::at(p.vertices, v), P), D)) <= kOnSplitPlane) nodes.insert(v);
    // Walks a copy, because split_edge is handed the polyhedron to change.
    const std::vector<step::Loop> loops = slot->loops;
    std::unordered_set<Id, IdHash> split;
    for (const auto& loop : loops)
        for (const auto& use : loop) {
            const Id e = use.edge;
            if (nodes.empty() || split.contains(e) ||
                !holds_alternative<step::Line>(qel::at(p.edges, e).curve))
                continue;
            const Vec3 A = qel::at(p.vertices, p.edges[e].a);
            const Vec3 B = qel::at(p.vertices, p.edges[e].b);
            const double da = step::dot(step::sub(A, P), D), db = step::dot(step::sub(B, P), D);
            // Only an edge with ends strictly on opposite sides goes on: heights -3 and 2 multiply
            // to -6 and pass.
            if (std::abs(da) <= kOnSplitPlane || std::abs(db) <= kOnSplitPlane || da * db >= 0) continue;
            const Vec3 AB = step::sub(B, A);
            const double len2 = step::dot(AB, AB);
            for (Id x : nodes) {
                const Vec3& X = p.vertices[x];
                const double t = step::dot(step::sub(X, A), AB) / len2;
                if (!(t > 0 && t < 1)) continue;
                // The node must also lie on the chord itself, since others near the plane belong
                // elsewhere on the face.
                if (step::norm(step::sub(X, step::add(A, step::scale(AB, t)))) > kOnSplitPlane) continue;
                split_edge(p, e, x);
                // An edge the loops use twice is split once.
                split.insert(e);
                break;
            }
        }
}

// The sign at the triangle's centroid tells its side, so a triangle with corners on both sides
// still gets one answer.
double ring_side(const Polyhedron& p, const SeamRing& ring, Id triangle) {
    const Triangle& tri = qel::at(p.triangles, triangle);
    Vec3 c{};
    for (Id v : tri) c = step::add(c, qel::at(p.vertices, v));
    return deviation(ring, step::divide(c, 3.0));
}

bool on_ring(const SeamRing& ring, const Vec3& q, double eps) {
    if (!(std::abs(deviation(ring, q)) <= eps)) return false;
    // For a circle, deviation alone would accept a whole cylinder, so the height over the circle's
    // plane is checked too.
    return !ring.circle || std::abs(step::dot(step::sub(q, ring.point), ring.direction)) <= eps;
}

// Unlike on_ring, this ignores height for a circle ring: a point straight above the circle gives
// 0.
double ring_deviation(const SeamRing& ring, const Vec3& q) { return std::abs(deviation(ring, q)); }

}  // namespace qel::facet
