#include <gtest/gtest.h>

#include <cmath>

#include "qel/facet/arcs/circle_owners.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_arcs_circle_owners_test {

namespace {

using namespace qel::facet;
using namespace qel::step;

constexpr double tol = 0.001;

Vec3 on_cylinder(double angle, double z) { return {5 * std::cos(angle), 5 * std::sin(angle), z}; }
Vec3 on_sphere(double angle, double z) {
    const double r = std::sqrt(25 - z * z);
    return {r * std::cos(angle), r * std::sin(angle), z};
}

// A cylinder wall (face 0, below z = 0) meeting a hemisphere (face 1, above)
// along the circle of radius 5 at z = 0. Face 0 also holds a small triangle on
// the sphere just above the circle (1) and one on the cylinder there (2).
struct Dome {
    Polyhedron p;
    Dome() {
        p.vertices.push_back({5, 0, 0});
        p.edges.push_back({0, 0, Circle{{0, 0, 0}, {0, 0, 1}, 5}});
        const auto tri = [&](const Vec3& a, const Vec3& b, const Vec3& c) {
            const Id v = p.vertices.size();
            p.vertices.insert(p.vertices.end(), {a, b, c});
            p.triangles.push_back(qel::facet::triangle_of(v, v + 1, v + 2));
            return p.triangles.size() - 1;
        };
        const Id wall = tri(on_cylinder(0, -3), on_cylinder(0.5, -3), on_cylinder(0, -0.5));
        const Id stray = tri(on_sphere(0, 0.02), on_sphere(0.03, 0.02), on_sphere(0, 0.08));
        const Id off = tri(on_cylinder(1, 0.05), on_cylinder(1.03, 0.05), on_cylinder(1, 0.11));
        const Id cap = tri(on_sphere(0, 1), on_sphere(0.5, 1), on_sphere(0, 3));
        p.faces.push_back(Face{Cylinder{{0, 0, 0}, {0, 0, 1}, 5}, {{{0, true}}}, {}});
        p.faces.push_back(Face{Sphere{{0, 0, 0}, 5}, {{{0, false}}}, {}});
        p.tris = {{wall, stray, off}, {cap}};
    }
};

TEST(ArcsCircleOwners, TrianglesBeyondATangentCircleGoToTheFaceOnTheirSide) {
    Dome d;
    circle_owners(d.p, tol);
    EXPECT_EQ(d.p.tris[0], (std::vector<Id>{0, 2}));  // the cylinder triangle off the sphere stays
    EXPECT_EQ(d.p.tris[1], (std::vector<Id>{3, 1}));
}

TEST(ArcsCircleOwners, NothingMovesWithoutOppositeSidesOrTangency) {
    Dome same;
    // The cap lies below the circle as well: both faces on one side.
    same.p.vertices[same.p.triangles[3][0]] = on_sphere(0, -1);
    same.p.vertices[same.p.triangles[3][1]] = on_sphere(0.5, -1);
    same.p.vertices[same.p.triangles[3][2]] = on_sphere(0, -3);
    circle_owners(same.p, tol);
    EXPECT_EQ(same.p.tris[0].size(), 3u);

    Dome flat;
    flat.p.faces[1]->surface = Plane{{0, 0, 0}, {0, 0, 1}};
    circle_owners(flat.p, tol);
    EXPECT_EQ(flat.p.tris[0].size(), 3u);
}

}  // namespace

}  // namespace facet_arcs_circle_owners_test
