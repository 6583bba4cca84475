#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "qel/facet/revolve/fit_revolution.hpp"
#include "vec_expect.hpp"
#include "solid_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_revolve_fit_test {

using namespace qel::facet;
using qel::test::all_faces;
using qel::step::Vec3;
namespace step = qel::step;

namespace {

// A polyhedron whose faces are single mesh triangles: `quads` strips of the
// surface r(z) = r0 + k z about the z axis from angle 0 over `sweep` radians and
// z from 0 to 3, each quad cut into two triangular faces.
Polyhedron strip(unsigned quads, double sweep, double r0, double k = 0) {
    Points v;
    const bool full = std::fabs(sweep - 2 * std::numbers::pi) < 1e-12;
    const unsigned columns = full ? quads : quads + 1;
    for (unsigned i = 0; i < columns; ++i) {
        const double t = sweep * i / quads;
        for (const double z : {0.0, 3.0}) {
            const double r = r0 + k * z;
            v.push_back({r * std::cos(t), r * std::sin(t), z});
        }
    }
    Polyhedron p(std::move(v));
    const auto add = [&p](Id a, Id b, Id c) {
        const Id t = p.triangles.size();
        p.triangles.push_back(qel::facet::triangle_of(a, b, c));
        add_face_from_nodes(p, step::Plane{}, {{a, b, c}}, {t});
    };
    for (unsigned i = 0; i < quads; ++i) {
        const Id a = 2 * i, b = 2 * ((i + 1) % columns);
        add(a, b, b + 1);
        add(a, b + 1, a + 1);
    }
    return p;
}

}  // namespace

TEST(FitRevolution, HalfCylinderSnapsToTheExactCoordinateAxis) {
    const Polyhedron p = strip(12, std::numbers::pi, 2.0);
    ASSERT_EQ(p.faces.size(), 24u);
    const auto s = fit_revolution(p, all_faces(p), false, 0.05);
    ASSERT_TRUE(s);
    const auto& c = std::get<step::Cylinder>(*s);
    EXPECT_TRUE(c.axis == (Vec3{0, 0, 1}) || c.axis == (Vec3{0, 0, -1}));
    EXPECT_NEAR(c.origin[0], 0, 0.02);
    EXPECT_NEAR(c.origin[1], 0, 0.02);
    EXPECT_NEAR(c.r, 2.0, 0.02);
}

TEST(FitRevolution, ConeFlagGivesAConeEvenOnACylinder) {
    const Polyhedron cyl = strip(12, std::numbers::pi, 2.0);
    const auto s = fit_revolution(cyl, all_faces(cyl), true, 0.05);
    ASSERT_TRUE(s);
    EXPECT_NEAR(std::abs(std::get<step::Cone>(*s).taper), 0, 1e-3);

    const Polyhedron cone = strip(12, std::numbers::pi, 2.0, 0.25);
    const auto c = fit_revolution(cone, all_faces(cone), true, 0.05);
    ASSERT_TRUE(c);
    const auto& k = std::get<step::Cone>(*c);
    EXPECT_NEAR(std::abs(k.taper), 0.25, 0.01);
    EXPECT_NEAR(std::abs(k.axis[2]), 1.0, 1e-9);
}

TEST(FitRevolution, RefusesWhatSurroundsTheAxisOrHasNoCurvature) {
    const Polyhedron full = strip(24, 2 * std::numbers::pi, 2.0);
    EXPECT_FALSE(fit_revolution(full, all_faces(full), false, 0.05));

    // A planar patch: every normal the same.
    Polyhedron flat(Points{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    flat.triangles = {{0, 1, 2}, {0, 2, 3}};
    add_face_from_nodes(flat, step::Plane{}, {{0, 1, 2}}, {0});
    add_face_from_nodes(flat, step::Plane{}, {{0, 2, 3}}, {1});
    EXPECT_FALSE(fit_revolution(flat, all_faces(flat), false, 0.05));

    // One triangle of the half cylinder: one normal gives no pair.
    const Polyhedron half = strip(12, std::numbers::pi, 2.0);
    EXPECT_FALSE(fit_revolution(half, FaceSet{3}, false, 0.05));

    // Degenerate triangles only.
    Polyhedron thin(Points{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
    thin.triangles = {{0, 1, 2}};
    add_face_from_nodes(thin, step::Plane{}, {{0, 1, 2}}, {0});
    EXPECT_FALSE(fit_revolution(thin, all_faces(thin), false, 0.05));
}

TEST(FitAboutAxis, CylinderOriginAtTheMeanHeight) {
    std::vector<Vec3> pts;
    for (const double z : {1.0, 2.0, 6.0})
        for (const double t : {0.0, 0.7, 1.4, 2.1}) pts.push_back({3 + 1.5 * std::cos(t), -1 + 1.5 * std::sin(t), z});
    const auto fit = fit_about_axis(pts, false, {0, 0, 1});
    ASSERT_TRUE(fit);
    const auto& c = std::get<step::Cylinder>(fit->surface);
    expect_near(c.origin, {3, -1, 3}, 1e-9);
    EXPECT_NEAR(c.r, 1.5, 1e-9);
    EXPECT_LT(fit->worst, 1e-9);
    EXPECT_FALSE(fit_about_axis(std::vector<Vec3>(pts.begin(), pts.begin() + 2), false, {0, 0, 1}));
}

}  // namespace facet_revolve_fit_test
