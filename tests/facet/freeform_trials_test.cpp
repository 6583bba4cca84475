#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "qel/facet/freeform/analytic_trials.hpp"
#include "qel/facet/freeform/sphere_trial.hpp"
#include "icosphere.hpp"
#include "qel/facet/mesh/first_polyhedron.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "solid_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_freeform_trials_test {

using namespace qel::facet;
using qel::test::all_faces;
using qel::step::Vec3;
namespace step = qel::step;

namespace {

// A strip of the surface r(z) = r0 + k z about the z axis, from angle 0 over
// `sweep` radians and z in [0, 3], turned by `tilt` degrees about the x axis;
// each quad is cut into two single-triangle plane faces.
Polyhedron strip(unsigned quads, double sweep, double r0, double k = 0, double tilt = 0) {
    const double c = std::cos(tilt * std::numbers::pi / 180), s = std::sin(tilt * std::numbers::pi / 180);
    Points v;
    for (unsigned i = 0; i <= quads; ++i) {
        const double t = sweep * i / quads;
        for (const double z : {0.0, 3.0}) {
            const double r = r0 + k * z;
            const Vec3 q{r * std::cos(t), r * std::sin(t), z};
            v.push_back({q[0], c * q[1] - s * q[2], s * q[1] + c * q[2]});
        }
    }
    Polyhedron p(std::move(v));
    const auto add = [&p](Id a, Id b, Id c3) {
        const Id t = p.triangles.size();
        p.triangles.push_back(qel::facet::triangle_of(a, b, c3));
        const Vec3 n = step::normalized(step::cross(step::sub(p.vertices[b], p.vertices[a]),
                                                    step::sub(p.vertices[c3], p.vertices[a])));
        add_face_from_nodes(p, step::Plane{p.vertices[a], n}, {{a, b, c3}}, {t});
    };
    for (unsigned i = 0; i < quads; ++i) {
        const Id a = 2 * i, b = 2 * (i + 1);
        add(a, b, b + 1);
        add(a, b + 1, a + 1);
    }
    return p;
}

constexpr double kTol = 0.05;

}  // namespace

TEST(FreeformTrials, HalfCylinderAboutZIsFoundOnTheThirdAxis) {
    const Polyhedron p = strip(12, std::numbers::pi, 2.0);
    const Provider provider = build_provider(p);
    const auto s = cylinder_trial(p, provider, all_faces(p), kTol);
    ASSERT_TRUE(s);
    const auto& c = std::get<step::Cylinder>(*s);
    EXPECT_EQ(c.axis, (Vec3{0, 0, 1}));
    EXPECT_NEAR(c.r, 2.0, 1e-9);
    EXPECT_NEAR(c.origin[0], 0, 1e-9);
    EXPECT_NEAR(c.origin[1], 0, 1e-9);
    EXPECT_FALSE(cone_trial(p, provider, all_faces(p), kTol));
}

TEST(FreeformTrials, TurnedHalfCylinderIsLeftToTheRevolutionTrial) {
    const Polyhedron p = strip(12, std::numbers::pi, 2.0, 0, 5);
    const Provider provider = build_provider(p);
    EXPECT_FALSE(cylinder_trial(p, provider, all_faces(p), kTol));
    const auto s = revolution_trial(p, all_faces(p), false, kTol);
    ASSERT_TRUE(s);
    const auto& c = std::get<step::Cylinder>(*s);
    EXPECT_NEAR(c.r, 2.0, 0.01);
    EXPECT_NEAR(std::fabs(c.axis[2]), std::cos(5 * std::numbers::pi / 180), 1e-3);
}

TEST(FreeformTrials, ElevenLoopVerticesSayNothing) {
    // 5 quads have 12 vertices, 4 quads 10.
    for (const unsigned quads : {4u, 5u}) {
        const Polyhedron p = strip(quads, std::numbers::pi / 2, 2.0);
        const Provider provider = build_provider(p);
        EXPECT_EQ(cylinder_trial(p, provider, all_faces(p), kTol).has_value(), quads == 5) << quads;
    }
}

TEST(FreeformTrials, ConeAboutZAndItsLeastTurn) {
    // A whole turn, so that the facet normals meet the axis evenly.
    const Polyhedron p = strip(24, 2 * std::numbers::pi, 2.0, 0.5);
    const Provider provider = build_provider(p);
    const auto s = cone_trial(p, provider, all_faces(p), kTol);
    ASSERT_TRUE(s);
    const auto& c = std::get<step::Cone>(*s);
    EXPECT_NEAR(std::fabs(c.axis[2]), 1, 1e-12);
    EXPECT_FALSE(cylinder_trial(p, provider, all_faces(p), kTol));
    // The same cone over 4 degrees of turn: the normals turn too little.
    const Polyhedron narrow = strip(36, 4 * std::numbers::pi / 180, 2.0, 0.5);
    EXPECT_FALSE(cone_trial(narrow, build_provider(narrow), all_faces(narrow), kTol));
}

TEST(FreeformTrials, FlatStripFailsEveryAxis) {
    const Polyhedron p = strip(12, 0.01, 200.0);  // nearly flat: a circle far too large
    const Provider provider = build_provider(p);
    EXPECT_FALSE(cylinder_trial(p, provider, all_faces(p), kTol));
    EXPECT_FALSE(cone_trial(p, provider, all_faces(p), kTol));
}

TEST(FreeformTrials, BordersMatchingCylinder) {
    // Faces 0..11 form the patch; the rest become one cylinder face.
    Polyhedron p = strip(12, std::numbers::pi, 2.0);
    for (Id f = 12; f < p.faces.size(); ++f) p.faces[f]->surface = step::Cylinder{{0, 0, 0}, {0, 0, 1}, 2.0};
    FaceSet patch;
    for (Id f = 0; f < 12; ++f) patch.insert(f);
    const EdgeFaces incidence = edge_faces(p.faces);
    struct Case {
        Vec3 centre;
        double r;
        bool expected;
    };
    for (const Case& c : {Case{{0, 0, 5}, 2.0, true}, Case{{0.04, 0, 5}, 2.04, true}, Case{{0.2, 0, 5}, 2.0, false},
                          Case{{0, 0, 5}, 2.2, false}})
        EXPECT_EQ(borders_matching_cylinder(patch, incidence, p, c.centre, c.r, 0.05), c.expected) << c.r;
}

namespace {

// A sphere of radius 3 as plane faces, and the faces whose centroid lies above
// `z`: a cap of it.
struct SphereCap {
    Polyhedron solid;
    FaceSet cap;
};
SphereCap sphere_cap(double z) {
    const FacetMesh mesh = qel::test::icosphere_mesh(2, 3.0);
    SphereCap out{build_polyhedron(mesh.vertices, mesh.triangles, 1e-6), {}};
    const Provider provider = build_provider(out.solid);
    for (Id f : provider.ids)
        if (provider_face(provider, f).centroid[2] > z) out.cap.insert(f);
    return out;
}

}  // namespace

TEST(FreeformTrials, SphereTrialFitsACurvedCapAndNotAFewNodes) {
    struct Case {
        double above;
        bool taken;
    };
    // Above z = 0: a hemisphere of many nodes; above 2.8: a small cap of few nodes.
    for (const Case& c : {Case{0.0, true}, Case{2.8, false}}) {
        SphereCap s = sphere_cap(c.above);
        EdgeFaces incidence = edge_faces(s.solid.faces);
        RecognitionResult result;
        const std::size_t before = s.solid.faces.size();
        EXPECT_EQ(sphere_trial(s.solid, s.cap, incidence, {}, kTol, result), c.taken) << c.above;
        EXPECT_EQ(result.spheres, c.taken ? 1u : 0u);
        if (c.taken) {
            EXPECT_TRUE(bad_edges(s.solid.faces).empty());
        } else {
            EXPECT_EQ(s.solid.faces.size(), before);
        }
    }
}

}  // namespace facet_freeform_trials_test
