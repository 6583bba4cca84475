/*
 * Builds closed test meshes by describing a flat region and sweeping it upwards. fan and
 * plate_with_holes_mesh produce a Region2 of points, triangles and boundary loops; extrude turns
 * it into two caps and the walls between them. Boxes, prisms and cylinders all go through fan, and
 * stl_triangles flattens a finished mesh into separate triangles.
 */
#include "mesh_builders.hpp"

#include <cmath>
#include <map>
#include <numbers>
#include <numeric>
#include <stdexcept>
#include <utility>

namespace qel::test {
namespace {

using step::Vec2;
using step::Vec3;
using Tri = std::array<std::uint64_t, 3>;

// A triangulated planar region: points, triangles wound anticlockwise, and its
// boundary loops, each with the region on its left (outer loop anticlockwise,
// holes clockwise).
struct Region2 {
    std::vector<Vec2> points;
    std::vector<Tri> triangles;
    std::vector<std::vector<std::uint64_t>> loops;
};

// The solid swept by the region from z = 0 to z = height; the walls are cut
// into `rings` rows.
FacetMesh extrude(const Region2& r, double height, unsigned rings) {
    FacetMesh m;
    // Region point i becomes vertex i on the bottom and n + i on the top, which holds only because
    // both layers are added before anything else.
    const std::uint64_t n = r.points.size();
    auto add_layer = [&](double z) {
        for (const Vec2& p : r.points) m.vertices.push_back({p[0], p[1], z});
    };
    add_layer(0);
    add_layer(height);
    // Wall points between the caps, made only for the boundary points.
    std::map<std::pair<unsigned, std::uint64_t>, std::uint64_t> middle;
    auto at_ring = [&](unsigned ring, std::uint64_t point) -> std::uint64_t {
        // The end rings reuse the cap vertices, so walls and caps share their edges.
        if (ring == 0) return point;
        if (ring == rings) return n + point;
        // The size passed here is the index the new vertex gets from the push_back just below.
        const auto [it, fresh] = middle.try_emplace({ring, point}, m.vertices.size());
        if (fresh) {
            const Vec2& p = r.points[point];
            m.vertices.push_back({p[0], p[1], height * ring / rings});
        }
        return it->second;
    };
    // Two corners are swapped so that the bottom cap faces down.
    for (const Tri& t : r.triangles) m.triangles.push_back(qel::facet::triangle_of(t[0], t[2], t[1]));
    for (const Tri& t : r.triangles) m.triangles.push_back(qel::facet::triangle_of(n + t[0], n + t[1], n + t[2]));
    for (const auto& loop : r.loops)
        for (std::size_t i = 0; i < loop.size(); ++i) {
            const std::uint64_t u = loop[i], v = loop[(i + 1) % loop.size()];
            for (unsigned ring = 0; ring < rings; ++ring) {
                const auto u0 = at_ring(ring, u), v0 = at_ring(ring, v);
                const auto u1 = at_ring(ring + 1, u), v1 = at_ring(ring + 1, v);
                // With the region on the left of u to v, this winding faces away from it. For u =
                // (0, 0) and v = (1, 0) the normal points along -y. Hole loops run clockwise, so
                // their walls face into the hole.
                m.triangles.push_back(qel::facet::triangle_of(u0, v0, v1));
                m.triangles.push_back(qel::facet::triangle_of(u0, v1, u1));
            }
        }
    m.origin.resize(m.triangles.size());
    std::iota(m.origin.begin(), m.origin.end(), std::uint64_t{0});
    return m;
}

// A convex polygon fanned from its first point.
Region2 fan(const std::vector<Vec2>& outline) {
    if (outline.size() < 3) throw std::invalid_argument("an outline needs three points");
    Region2 r;
    r.points = outline;
    r.loops.emplace_back(outline.size());
    std::iota(r.loops[0].begin(), r.loops[0].end(), std::uint64_t{0});
    // An outline of n points gives n - 2 triangles; five points give (0,1,2), (0,2,3) and (0,3,4).
    for (std::uint64_t i = 1; i + 1 < outline.size(); ++i) r.triangles.push_back({0, i, i + 1});
    return r;
}

}  // namespace

FacetMesh box_mesh(const Vec3& lo, const Vec3& hi) {
    // Each coordinate of hi must exceed that of lo, or the winding no longer faces outwards. The
    // prism starts at z = 0 and is then lifted to lo[2].
    FacetMesh m = prism_mesh({{lo[0], lo[1]}, {hi[0], lo[1]}, {hi[0], hi[1]}, {lo[0], hi[1]}}, hi[2] - lo[2]);
    for (Vec3& v : m.vertices) v[2] += lo[2];
    return m;
}

FacetMesh prism_mesh(const std::vector<Vec2>& outline, double height) { return extrude(fan(outline), height, 1); }

FacetMesh cylinder_mesh(unsigned segments, double radius, double height, unsigned rings) {
    if (segments < 3 || rings < 1) throw std::invalid_argument("a cylinder needs three segments and one ring");
    std::vector<Vec2> outline;
    for (unsigned i = 0; i < segments; ++i) {
        const double a = 2 * std::numbers::pi * i / segments;
        outline.push_back({radius * std::cos(a), radius * std::sin(a)});
    }
    return extrude(fan(outline), height, rings);
}

FacetMesh plate_with_holes_mesh(unsigned holes, unsigned hole_sides, double cell, double hole_radius,
                                double thickness) {
    // A multiple of four puts a boundary point on every cell corner, and the radius limit keeps
    // the hole inside its cell. The negated form also rejects a NaN radius.
    if (holes < 1 || hole_sides < 4 || hole_sides % 4 != 0 || !(hole_radius > 0 && hole_radius < cell / 2))
        throw std::invalid_argument("plate with holes: bad arguments");
    const unsigned k = hole_sides / 4;  // lattice steps per cell side
    Region2 r;
    // Cell boundary points live on a lattice of k steps per cell, shared by name.
    std::map<std::pair<unsigned, unsigned>, std::uint64_t> lattice;
    auto lattice_point = [&](unsigned x, unsigned y) {
        const auto [it, fresh] = lattice.try_emplace({x, y}, r.points.size());
        if (fresh) r.points.push_back({cell * x / k, cell * y / k});
        return it->second;
    };
    for (unsigned h = 0; h < holes; ++h) {
        const unsigned x0 = h * k;
        // Boundary point i of the cell, anticlockwise from its lower left corner.
        auto square = [&](unsigned i) {
            // Wraps i + 1 past the last point back to the corner. With 8 sides, k is 2 and the
            // first cell gives (0,0), (1,0), (2,0), (2,1), (2,2), (1,2), (0,2), (0,1).
            i %= hole_sides;
            if (i < k) return lattice_point(x0 + i, 0);
            if (i < 2 * k) return lattice_point(x0 + k, i - k);
            if (i < 3 * k) return lattice_point(x0 + k - (i - 2 * k), k);
            return lattice_point(x0, k - (i - 3 * k));
        };
        // No lattice point is added while the circle is pushed, so its points are numbered
        // consecutively from here.
        const std::uint64_t first = r.points.size();
        const Vec2 centre{cell * (h + 0.5), cell * 0.5};
        for (unsigned i = 0; i < hole_sides; ++i) {
            // Starts at 225 degrees, towards the lower left corner where square(0) lies, so equal
            // indices face each other and the quads between them do not twist.
            const double a = std::numbers::pi * 1.25 + 2 * std::numbers::pi * i / hole_sides;
            r.points.push_back({centre[0] + hole_radius * std::cos(a), centre[1] + hole_radius * std::sin(a)});
        }
        auto hole = [&](unsigned i) { return first + i % hole_sides; };
        std::vector<std::uint64_t> hole_loop;
        for (unsigned i = 0; i < hole_sides; ++i) {
            const auto q0 = square(i), q1 = square(i + 1);
            r.triangles.push_back({q0, q1, hole(i + 1)});
            r.triangles.push_back({q0, hole(i + 1), hole(i)});
            // Collected backwards, which makes the loop clockwise and leaves the material on its
            // left.
            hole_loop.push_back(hole(hole_sides - 1 - i));
        }
        r.loops.push_back(std::move(hole_loop));
    }
    std::vector<std::uint64_t> outer;
    const unsigned width = holes * k;
    // Each run stops before the corner that opens the next, so no point repeats. Sides between
    // neighbouring cells are left out, being interior. Two cells with k = 1 give (0,0), (1,0),
    // (2,0), (2,1), (1,1), (0,1).
    for (unsigned x = 0; x < width; ++x) outer.push_back(lattice_point(x, 0));
    for (unsigned y = 0; y < k; ++y) outer.push_back(lattice_point(width, y));
    for (unsigned x = width; x > 0; --x) outer.push_back(lattice_point(x, k));
    for (unsigned y = k; y > 0; --y) outer.push_back(lattice_point(0, y));
    r.loops.insert(r.loops.begin(), std::move(outer));
    return extrude(r, thickness, 1);
}

std::vector<stl::StlTriangle> stl_triangles(const FacetMesh& mesh, double scale) {
    std::vector<stl::StlTriangle> out;
    out.reserve(mesh.triangles.size());
    auto corner = [&](std::uint64_t v) {
        // An index beyond the vertices throws here instead of reading out of bounds.
        const Vec3& p = mesh.vertices.at(v);
        return stl::Vec3f{static_cast<float>(p[0] * scale), static_cast<float>(p[1] * scale),
                          static_cast<float>(p[2] * scale)};
    };
    for (const auto& t : mesh.triangles) out.push_back({corner(t[0]), corner(t[1]), corner(t[2]), {}});
    return out;
}

std::vector<stl::StlTriangle> stl_triangles(const facet::Points& vertices, const std::vector<facet::Triangle>& triangles,
                                            double scale) {
    // Only the vertices and triangles are filled in, as the other overload reads nothing else.
    FacetMesh mesh;
    mesh.vertices = vertices;
    for (const auto& t : triangles) mesh.triangles.push_back({t[0], t[1], t[2]});
    return stl_triangles(mesh, scale);
}

}  // namespace qel::test
