/*
 * Builds small solids with known faces or volume. strip_plate assembles a Polyhedron face by face,
 * with node numbers fixed by the order in which vertices are pushed. height_box samples a height
 * function into a closed triangle mesh; bump_box hands it a sine-squared bump, and bump_polyhedron
 * turns such a mesh into faces. top_faces and mesh_volume then read results back.
 */
#include "force_solids.hpp"

#include <cmath>
#include <memory>
#include <numbers>
#include <utility>

#include "qel/facet/mesh/first_polyhedron.hpp"

namespace qel::test {

using namespace qel::facet;
using qel::step::Plane;
using qel::step::Vec3;

namespace {

// The normal follows the right-hand rule, so the points must run anticlockwise seen from outside;
// collinear points give a zero cross product and no direction.
Plane plane_through(const Vec3& a, const Vec3& b, const Vec3& c) {
    return Plane{a, step::normalized(step::cross(step::sub(b, a), step::sub(c, a)))};
}

}  // namespace

Polyhedron strip_plate(const std::array<double, 4>& heights, bool triangles) {
    Points v{{0, 0, 0}, {3, 0, 0}, {3, 1, 0}, {0, 1, 0}};
    for (int y = 0; y < 2; ++y)
        for (int i = 0; i < 4; ++i) v.push_back({double(i), double(y), heights[i]});
    // Matches the push order above, four bottom nodes and then both rows: top(2, 1) is 4 + 4 + 2 =
    // 10.
    auto top = [](Id i, Id y) { return 4 + 4 * y + i; };
    Polyhedron p(v);
    add_face_from_nodes(p, Plane{{0, 0, 0}, {0, 0, -1}}, {{0, 3, 2, 1}}, {});
    for (Id k = 0; k < 3; ++k) {
        std::vector<Id> tris;
        if (triangles) {
            // The ids are read before the pushes, while size() still names the next slot.
            tris = {p.triangles.size(), p.triangles.size() + 1};
            p.triangles.push_back(qel::facet::triangle_of(top(k, 0), top(k + 1, 0), top(k + 1, 1)));
            p.triangles.push_back(qel::facet::triangle_of(top(k, 0), top(k + 1, 1), top(k, 1)));
        }
        // Three corners fix the plane and the fourth lies on it, because heights do not vary along
        // y. Heights 1 and 1.5 give a normal along (-0.5, 0, 1).
        add_face_from_nodes(p, plane_through(v[top(k, 0)], v[top(k + 1, 0)], v[top(k, 1)]),
                            {{top(k, 0), top(k + 1, 0), top(k + 1, 1), top(k, 1)}}, std::move(tris));
    }
    // The inner top nodes belong to this loop too, so that every strip's front edge is shared with
    // this face.
    add_face_from_nodes(p, Plane{{0, 0, 0}, {0, -1, 0}}, {{0, 1, top(3, 0), top(2, 0), top(1, 0), top(0, 0)}}, {});
    add_face_from_nodes(p, Plane{{0, 1, 0}, {0, 1, 0}}, {{2, 3, top(0, 1), top(1, 1), top(2, 1), top(3, 1)}}, {});
    add_face_from_nodes(p, Plane{{0, 0, 0}, {-1, 0, 0}}, {{0, top(0, 0), top(0, 1), 3}}, {});
    add_face_from_nodes(p, Plane{{3, 0, 0}, {1, 0, 0}}, {{1, 2, top(3, 1), top(3, 0)}}, {});
    p.orig = std::make_shared<const Points>(p.vertices);
    return p;
}

BumpMesh bump_box(double size, double depth, double bump, unsigned n) {
    return height_box(size, depth, n, [&](double x, double y) {
        // Squaring makes the slope as well as the height zero at the rim; the peak, at the centre,
        // is exactly bump.
        const double sx = std::sin(std::numbers::pi * x / size), sy = std::sin(std::numbers::pi * y / size);
        return bump * sx * sx * sy * sy;
    });
}

BumpMesh height_box(double size, double depth, unsigned n, const std::function<double(double, double)>& bump) {
    BumpMesh m;
    auto height = [&](double x, double y) { return depth + bump(x, y); };
    auto grid = [&](unsigned i, unsigned j) -> Id { return Id(i) * n + j; };
    for (unsigned i = 0; i < n; ++i)
        for (unsigned j = 0; j < n; ++j) {
            // n must be at least 2, as n - 1 is the number of steps.
            const double x = size * i / (n - 1), y = size * j / (n - 1);
            m.vertices.push_back({x, y, height(x, y)});
        }
    for (unsigned i = 0; i + 1 < n; ++i)
        for (unsigned j = 0; j + 1 < n; ++j) {
            m.triangles.push_back(qel::facet::triangle_of(grid(i, j), grid(i + 1, j), grid(i + 1, j + 1)));
            m.triangles.push_back(qel::facet::triangle_of(grid(i, j), grid(i + 1, j + 1), grid(i, j + 1)));
        }
    // Bottom corners 0..3 after the grid: (0,0) (s,0) (s,s) (0,s).
    const Id b = m.vertices.size();
    m.vertices.insert(m.vertices.end(), {{0, 0, 0}, {size, 0, 0}, {size, size, 0}, {0, size, 0}});
    m.triangles.push_back(qel::facet::triangle_of(b, b + 2, b + 1));
    m.triangles.push_back(qel::facet::triangle_of(b, b + 3, b + 2));
    // Each side runs along the top rim from one bottom corner's column to the next.
    const std::array<std::array<Id, 2>, 4> corners{{{b, b + 1}, {b + 1, b + 2}, {b + 2, b + 3}, {b + 3, b}}};
    for (int side = 0; side < 4; ++side) {
        std::vector<Id> rim;
        for (unsigned k = 0; k < n; ++k) {
            // Rim points run the same way as lo to hi, so rim.back() stands above hi.
            switch (side) {
            case 0: rim.push_back(grid(k, 0)); break;
            case 1: rim.push_back(grid(n - 1, k)); break;
            case 2: rim.push_back(grid(n - 1 - k, n - 1)); break;
            default: rim.push_back(grid(0, n - 1 - k)); break;
            }
        }
        const Id lo = corners[side][0], hi = corners[side][1];
        // Outward: bottom edge lo -> hi, then the rim back from hi's column.
        m.triangles.push_back(qel::facet::triangle_of(lo, hi, rim.back()));
        // The last triangle ends on the edge from lo up to rim[0], which the neighbouring side
        // uses in the opposite direction.
        for (unsigned k = n - 1; k > 0; --k) m.triangles.push_back(qel::facet::triangle_of(lo, rim[k], rim[k - 1]));
    }
    return m;
}

Polyhedron bump_polyhedron(const BumpMesh& mesh, double tol) {
    return build_polyhedron(mesh.vertices, mesh.triangles, tol);
}

FaceSet top_faces(const Polyhedron& p) {
    FaceSet out;
    // Empty face slots and curved surfaces are skipped; 0.5 admits planes tilted by less than 60
    // degrees.
    for (Id f = 0; f < p.faces.size(); ++f)
        if (p.faces[f])
            if (const auto* pl = std::get_if<Plane>(&p.faces[f]->surface); pl && pl->normal[2] > 0.5) out.insert(f);
    return out;
}

// Each term is six times the signed volume of a tetrahedron from the origin, so an inward-wound
// mesh gives a negative result.
double mesh_volume(const std::vector<Vec3>& vertices, const std::vector<Triangle>& triangles) {
    double v = 0;
    for (const Triangle& t : triangles)
        v += step::dot(vertices[t[0]], step::cross(vertices[t[1]], vertices[t[2]]));
    return v / 6;
}

}  // namespace qel::test
