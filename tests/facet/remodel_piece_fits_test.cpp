/*
 * Checks the least-squares style surface fits on triangle patches sampled from a known surface, so
 * that radius, centre and axis can be compared with the numbers that made the patch. Each test
 * builds a patch, passes its polyhedron, triangle ids and, where normals are needed, its normal
 * and area table to a fit, then unpacks the optional surface. An empty result is the expected
 * refusal for flat, oversized, undersampled or spindle input. The last test goes below the fits,
 * to the per-triangle data they rest on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <variant>

#include "qel/facet/segment/piece_fits.hpp"
#include "remodel_fixtures.hpp"
#include "vec_expect.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_remodel_piece_fits_test {

using namespace qel::facet;
using qel::step::Vec3;
namespace step = qel::step;

namespace {

constexpr double kPi = std::numbers::pi;

using qel::test::cylinder_strip;
using qel::test::grid_patch;
using qel::test::Patch;

// The axis runs along z through (1, -2, 4), and ph stays within one radian of the outer equator.
// With minor above major the formula still works and gives part of a spindle torus.
Patch torus_patch(double major, double minor) {
    return grid_patch(
        [=](double t, double ph) {
            const double rho = major + minor * std::cos(ph);
            return Vec3{1 + rho * std::cos(t), -2 + rho * std::sin(t), 4 + minor * std::sin(ph)};
        },
        0.2, 1.4, -1.0, 1.0);
}

}  // namespace

TEST(PieceFits, CylinderStripAboutItsAxisAndFree) {
    const Patch s = cylinder_strip(5, kPi / 2);
    const auto about = fit_cylinder_about_axis(s.p, s.tris, {0, 0, 1});
    ASSERT_TRUE(about && std::holds_alternative<step::Cylinder>(*about));
    const auto& c = std::get<step::Cylinder>(*about);
    EXPECT_NEAR(c.r, 5, 1e-9);
    // The strip runs from z = -2 to 3, so its middle is at 0.5: the expected origin is the axis
    // point at height 0, not the strip's centre.
    expect_near(c.origin, {0, 0, 0}, 1e-9);
    expect_near(c.axis, {0, 0, 1}, 0);

    const auto free = fit_free_cylinder(s.p, s.tris, s.infos);
    ASSERT_TRUE(free && std::holds_alternative<step::Cylinder>(*free));
    const auto& f = std::get<step::Cylinder>(*free);
    EXPECT_NEAR(f.r, 5, 1e-6);
    // The free fit has to find the direction itself, so either sign is accepted; likewise only x
    // and y of the origin are checked, as it may lie anywhere along the axis.
    EXPECT_NEAR(std::fabs(f.axis[2]), 1, 1e-9);
    EXPECT_NEAR(std::hypot(f.origin[0], f.origin[1]), 0, 1e-6);
}

TEST(PieceFits, FlatPatchGivesItsPlaneAndNoCurvedFit) {
    const Patch s = grid_patch([](double u, double v) { return Vec3{u, v, 2 * u + 1}; }, 0, 3, 0, 2);
    const auto plane = fit_plane_weighted(s.p, s.tris);
    ASSERT_TRUE(plane && std::holds_alternative<step::Plane>(*plane));
    const auto& pl = std::get<step::Plane>(*plane);
    expect_near(pl.normal, step::normalized({-2, 0, 1}), 1e-12);
    // The origin is the patch's mean point: u = 1.5, v = 1, and z = 2 * 1.5 + 1 = 4.
    expect_near(pl.origin, {1.5, 1, 4}, 1e-12);
    const Vec3 a = step::normalized({-2, 0, 1});
    EXPECT_FALSE(fit_torus_about_axis(s.p, s.tris, a, s.infos));
    // The normals never turn: no free cylinder either.
    EXPECT_FALSE(fit_free_cylinder(s.p, s.tris, s.infos));
}

TEST(PieceFits, SphereAndTorusAboutAGivenAxis) {
    const Vec3 c{3, -1, 2};
    const Patch sphere = grid_patch(
        [c](double t, double ph) {
            return Vec3{c[0] + 8 * std::cos(ph) * std::cos(t), c[1] + 8 * std::cos(ph) * std::sin(t),
                        c[2] + 8 * std::sin(ph)};
        },
        0.3, 1.2, 0.1, 0.9);
    // A sphere is a surface of revolution about every line through its centre, so an oblique axis
    // must give the same sphere as z does, and as a Sphere rather than a Torus.
    for (const Vec3& a : {Vec3{0, 0, 1}, step::normalized({1, 2, -0.5})}) {
        const auto s = fit_torus_about_axis(sphere.p, sphere.tris, a, sphere.infos);
        ASSERT_TRUE(s && std::holds_alternative<step::Sphere>(*s));
        // Facet normals only approximate the sphere's: a coarse patch lands near.
        EXPECT_NEAR(std::get<step::Sphere>(*s).r, 8, 0.03);
        expect_near(std::get<step::Sphere>(*s).center, c, 0.03);
    }

    const Patch torus = torus_patch(10, 2);
    const auto t = fit_torus_about_axis(torus.p, torus.tris, {0, 0, 1}, torus.infos);
    ASSERT_TRUE(t && std::holds_alternative<step::Torus>(*t));
    const auto& tt = std::get<step::Torus>(*t);
    EXPECT_NEAR(tt.major, 10, 1e-6);
    EXPECT_NEAR(tt.minor, 2, 1e-6);
    expect_near(tt.center, {1, -2, 4}, 1e-6);

    // A spindle: the profile centre lies 0.3 minor radii from the axis.
    const Patch spindle = torus_patch(0.6, 2);
    // The patch itself stays clear of the axis, with rho at least 0.6 + 2 cos 1, about 1.68, so
    // the refusal does not come from points on the axis.
    EXPECT_FALSE(fit_torus_about_axis(spindle.p, spindle.tris, {0, 0, 1}, spindle.infos));
}

TEST(PieceFits, RadiusLimitAndTooFewSamples) {
    // Radius 60 (600 mm) lies beyond the limit in every fit.
    const Patch wide = cylinder_strip(60, 0.5);
    EXPECT_FALSE(fit_cylinder_about_axis(wide.p, wide.tris, {0, 0, 1}));
    EXPECT_FALSE(fit_free_cylinder(wide.p, wide.tris, wide.infos));
    const Patch big_sphere = grid_patch(
        [](double t, double ph) {
            return Vec3{60 * std::cos(ph) * std::cos(t), 60 * std::cos(ph) * std::sin(t), 60 * std::sin(ph)};
        },
        0.1, 0.4, 0.1, 0.4);
    EXPECT_FALSE(fit_torus_about_axis(big_sphere.p, big_sphere.tris, {0, 0, 1}, big_sphere.infos));

    // Two triangles give two samples only.
    const Patch s = cylinder_strip(5, kPi / 2);
    // The table covers the whole patch, yet the fit may be asked about a subset of its triangles.
    const std::vector<Id> two{0, 1};
    EXPECT_EQ(normal_samples(s.p, two, s.infos).size(), 2u);
    EXPECT_FALSE(fit_torus_about_axis(s.p, two, {0, 0, 1}, s.infos));
}

TEST(PieceFits, DegenerateTrianglesHaveNoNormalButKeepTheirCorners) {
    // Triangle 0 has three collinear corners and thus no area; triangle 1 is a right triangle with
    // legs of length 1.
    Polyhedron p(Points{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}});
    p.triangles = {{0, 1, 2}, {0, 1, 3}};
    const std::vector<Id> tris{0, 1};
    const TriangleInfos infos = triangle_infos(p, tris);
    EXPECT_FALSE(triangle_info(infos, 0).normal);
    EXPECT_EQ(triangle_info(infos, 0).area, 0);
    EXPECT_NEAR(triangle_info(infos, 1).area, 0.5, 1e-15);
    EXPECT_FALSE(plane_of_triangle(p, 0));
    const auto pl = plane_of_triangle(p, 1);
    ASSERT_TRUE(pl);
    expect_near(std::get<step::Plane>(*pl).normal, {0, 0, 1}, 0);
    expect_near(std::get<step::Plane>(*pl).origin, {1.0 / 3, 1.0 / 3, 0}, 1e-15);
    // The degenerate triangle adds no normal but its corners join the mean.
    const auto w = fit_plane_weighted(p, tris);
    ASSERT_TRUE(w);
    // Corners count once per triangle, so the shared points 0 and 1 count twice: x is (0 + 1 + 2 +
    // 0 + 1 + 0) / 6 and y is 1 / 6. Weighting by area would give 1/3 for both.
    expect_near(std::get<step::Plane>(*w).origin, {4.0 / 6, 1.0 / 6, 0}, 1e-15);
    EXPECT_EQ(normal_samples(p, tris, infos).size(), 1u);
    // An id outside the list the table was built from throws instead of passing for a triangle
    // without a normal.
    EXPECT_THROW(triangle_info(infos, 7), std::exception);
}

}  // namespace facet_remodel_piece_fits_test
