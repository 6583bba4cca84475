#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "qel/core/fault.hpp"
#include "qel/facet/arcs/arc_queries.hpp"
#include "vec_expect.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_arcs_queries_test {

namespace {

using namespace qel::facet;
using namespace qel::step;
using std::numbers::pi;

constexpr double tol = 0.01;

TEST(ArcsQueries, SlabPlane) {
    const std::vector<Vec3> points{{0, 0, 1.001}, {4, 0, 0.999}, {0, 4, 1.0}, {4, 4, 1.0002}, {2, 2, 3.0}};
    // The direction is used as given: with d = (0, 0, 2) the slab 1.8 .. 2.2 holds z = 0.9 .. 1.1.
    const auto plane = slab_plane(points, {0, 0, 0}, {0, 0, 2}, 1.8, 2.2);
    ASSERT_TRUE(plane);
    expect_near(plane->point, {2, 2, 1}, 1e-4);
    EXPECT_GT(plane->normal[2], 0.99);
    // Turned to agree with a downward direction.
    const auto down = slab_plane(points, {0, 0, 0}, {0, 0, -1}, -1.1, -0.9);
    ASSERT_TRUE(down);
    EXPECT_LT(down->normal[2], -0.99);
    // Only two points in the slab.
    EXPECT_FALSE(slab_plane(points, {0, 0, 0}, {0, 0, 1}, 1.0001, 1.01));
    EXPECT_FALSE(slab_plane(points, {0, 0, 0}, {0, 0, 1}, 5, 6));
}

// A cylinder face (radius 5 about z) whose loop edges 0..4 border plane faces.
FaceTable cylinder_and_planes(const std::vector<Surface>& neighbours, EdgeFaces& ef) {
    FaceTable faces;
    Loop loop;
    for (std::uint32_t e = 0; e < neighbours.size(); ++e) loop.push_back({e, true});
    faces.push_back(Face{Cylinder{{0, 0, 0}, {0, 0, 1}, 5}, {loop}, {}});
    for (std::uint32_t e = 0; e < neighbours.size(); ++e) {
        faces.push_back(Face{neighbours[e], {{{e, false}}}, {}});
        ef[e] = {{0, true}, {e + 1, false}};
    }
    return faces;
}

TEST(ArcsQueries, TangentPlanesAreListedOnce) {
    const double tilt = 0.1 * pi / 180;  // |k . a| = 0.0017, beyond 0.001
    EdgeFaces ef;
    const FaceTable faces = cylinder_and_planes(
        {
            Plane{{5, 0, 0}, {2, 0, 0}},                               // touches; normal not unit
            Plane{{5, 3, 7}, {1, 0, 0}},                               // the same plane again
            Plane{{-5, 0, 0}, {1, 0, 0}},                              // the parallel plane opposite
            Plane{{0, 5 + 0.5 * tol, 0}, {0, 1, 0}},                   // within tol
            Plane{{0, -5 - 2 * tol, 0}, {0, 1, 0}},                    // too far
            Plane{{5, 0, 0}, {std::cos(tilt), 0, std::sin(tilt)}},     // touches, but tilted
            Sphere{{0, 0, 0}, 5},                                      // not a plane
        },
        ef);
    const auto planes = tangent_planes(faces, ef, 0, tol);
    ASSERT_EQ(planes.size(), 3u);
    EXPECT_EQ(planes[0], (PlaneThrough{{5, 0, 0}, {1, 0, 0}}));
    EXPECT_EQ(planes[1], (PlaneThrough{{-5, 0, 0}, {1, 0, 0}}));
    EXPECT_EQ(planes[2].point, (Vec3{0, 5 + 0.5 * tol, 0}));
    EXPECT_TRUE(tangent_planes(faces, ef, 1, tol).empty());  // not a cylinder
    ef.erase(2);
    EXPECT_THROW(tangent_planes(faces, ef, 0, tol), qel::InternalFault);
}

TEST(ArcsQueries, ContinuingToriAndCrossingCylinders) {
    // A tube of radius 2 along z through the origin; a bend torus of major
    // radius 10 centred at (10, 0, 0) with its axis along y.
    const TubeAxis tube{{0, 0, 0}, {0, 0, 1}, 2};
    FaceTable faces;
    faces.push_back(Face{Torus{{10, 0, 0}, {0, 1, 0}, 10, 2 + 0.05 * tol}, {}, {}});    // 0 matches
    faces.push_back(Face{Torus{{10, 0, 0}, {0, 1, 2e-6}, 10, 2}, {}, {}});               // 1 axis off
    faces.push_back(Face{Torus{{10, 0, 0}, {0, 1, 0}, 10 + 0.2 * tol, 2}, {}, {}});      // 2 radius off
    faces.push_back(Face{Torus{{10, 0.05 * tol, 0}, {0, 1, 0}, 10, 2}, {}, {}});        // 3 matches
    faces.push_back(std::nullopt);                                                        // 4 removed
    faces.push_back(Face{Torus{{10, 0, 0}, {0, 1, 0}, 10, 2}, {}, {}});                  // 5 skipped
    const auto tori = continuing_tori(faces, {0, 1, 2, 3, 4, 5}, {5}, tube, tol);
    ASSERT_EQ(tori.size(), 2u);
    EXPECT_EQ(tori[0].face, 0u);
    EXPECT_EQ(tori[1].face, 3u);
    EXPECT_EQ(tori[0].major, 10);

    // Cylinders crossing a torus's middle plane at its centre (10, 0, 0), axis y.
    const TubeAxis bend{{10, 0, 0}, {0, 1, 0}, 2};
    FaceTable cyl;
    cyl.push_back(Face{Cylinder{{0, 0, 5}, {0, 0, 1}, 2}, {}, {}});   // the tube along z
    cyl.push_back(Face{Cylinder{{10, 0, -10}, {1, 0, 0}, 2}, {}, {}}); // a tube along x
    cyl.push_back(Face{Cylinder{{0, 0, 5}, {0, 0, 1}, 2.1}, {}, {}}); // another radius
    cyl.push_back(Face{Cylinder{{0, 0, 5}, {0, 0, 1}, 2}, {}, {}});   // not admissible
    const auto planes = crossing_cylinder_planes(cyl, {0, 1, 2, 3}, {0, 1, 2}, bend);
    ASSERT_EQ(planes.size(), 2u);
    expect_near(planes[0].normal, {1, 0, 0}, 1e-15);  // towards the centre
    EXPECT_EQ(planes[0].offset, 0);
    expect_near(planes[1].normal, {0, 0, 1}, 1e-15);
    EXPECT_EQ(planes[1].offset, -10);
}

// One face whose mesh triangles are listed; their corners are vertices 3t .. 3t + 2.
Polyhedron triangle_face(const std::vector<std::array<Vec3, 3>>& tris) {
    Polyhedron p;
    p.faces.push_back(Face{Plane{}, {}, {}});
    p.tris.emplace_back();
    for (const auto& t : tris) {
        const Id v = p.vertices.size();
        p.vertices.insert(p.vertices.end(), t.begin(), t.end());
        p.tris[0].push_back(p.triangles.size());
        p.triangles.push_back(qel::facet::triangle_of(v, v + 1, v + 2));
    }
    return p;
}

TEST(ArcsQueries, CircleDistanceAndSide) {
    const Circle c{{0, 0, 0}, {0, 0, 1}, 10};
    EXPECT_DOUBLE_EQ(circle_distance(c, {13, 0, 4}), 5);
    EXPECT_DOUBLE_EQ(circle_distance(c, {0, 0, 0}), 10);

    // Triangles outside the circle, a little above its plane.
    const Polyhedron outside = triangle_face({{{{12, 0, 1}, {13, 0, 1}, {12, 1, 1}}}});
    EXPECT_EQ(circle_side(c, 1, 0, outside, 0), 1.0);
    EXPECT_EQ(circle_side(c, -1, 0, outside, 0), -1.0);
    EXPECT_EQ(circle_side(c, 0, -1, outside, 0), -1.0);
    // A triangle whose centroid lies on the circle adds 0: +1.
    const Polyhedron on = triangle_face({{{{9, -1, 0}, {11, -1, 0}, {10, 2, 0}}}});
    EXPECT_EQ(circle_side(c, 1, 0, on, 0), 1.0);
    // No triangles: -1.
    EXPECT_EQ(circle_side(c, 1, 0, triangle_face({}), 0), -1.0);
    // A sum that is not a number stays not a number (no triangle is handed over then).
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(std::isnan(circle_side(c, nan, 0, outside, 0)));
}

}  // namespace

}  // namespace facet_arcs_queries_test
