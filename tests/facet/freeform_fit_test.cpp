#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>

#include "force_solids.hpp"
#include "qel/facet/freeform/freeform_fit.hpp"
#include "qel/facet/freeform/plane_field.hpp"
#include "qel/facet/freeform/rim_crossing.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "solid_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_freeform_fit_test {

using namespace qel::facet;
using qel::test::all_faces;
using qel::step::HeightField;
using qel::step::Plane;
using qel::step::Vec3;

namespace {

// A flat band in z = 0 wound 408 degrees round the z axis in 24 quads of 17
// degrees, its radii growing by 0.25 a turn, so that its last quads lie over its
// first ones: the rim crosses itself seen from above, though every point lies
// in one plane. Vertex 2k is the inner, 2k + 1 the outer corner at step k.
Polyhedron spiral_band() {
    Points v;
    for (int k = 0; k <= 24; ++k) {
        const double a = k * 17.0 * std::numbers::pi / 180;
        const double grow = 0.25 * a / (2 * std::numbers::pi);
        for (const double r : {1.0 + grow, 1.5 + grow}) v.push_back({r * std::cos(a), r * std::sin(a), 0});
    }
    Polyhedron p(v);
    for (Id k = 0; k < 24; ++k)
        add_face_from_nodes(p, Plane{{0, 0, 0}, {0, 0, 1}}, {{2 * k, 2 * k + 1, 2 * k + 3, 2 * k + 2}}, {});
    return p;
}

TEST(FreeformFit, OneHeightFieldCarriesASmoothBump) {
    const Polyhedron p = qel::test::bump_polyhedron(qel::test::bump_box(0.8, 0.8, 0.05, 16), 0.001);
    const FaceSet top = qel::test::top_faces(p);
    ASSERT_GT(top.size(), 100u);
    std::vector<FaceRegion> patches;
    freeform_fit(p, build_provider(p), top, 0.001, 0, patches);
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_EQ(patches[0].faces, top);
    EXPECT_TRUE(std::holds_alternative<HeightField>(patches[0].surface));
}

// One field over parts of a region that share no edge would span the gap
// between them, where nothing holds it. Each part is fitted on its own, as if
// it were the region, the part with the lowest face first.
TEST(FreeformFit, PartsThatShareNoEdgeAreFittedApart) {
    const Polyhedron p = qel::test::bump_polyhedron(qel::test::bump_box(0.8, 0.8, 0.05, 16), 0.001);
    const Provider provider = build_provider(p);
    // Top face centroids relative to the middle of their spread.
    const FaceSet top = qel::test::top_faces(p);
    Vec3 lo{1e9, 1e9, 1e9}, hi{-1e9, -1e9, -1e9};
    for (const Id f : top)
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], provider_face(provider, f).centroid[k]);
            hi[k] = std::max(hi[k], provider_face(provider, f).centroid[k]);
        }
    const auto centred = [&](Id f) {
        const Vec3& c = provider_face(provider, f).centroid;
        return Vec3{(c[0] - (lo[0] + hi[0]) / 2) / (hi[0] - lo[0]), (c[1] - (lo[1] + hi[1]) / 2) / (hi[1] - lo[1]), 0};
    };
    const struct {
        const char* name;
        bool (*first)(const Vec3&);
        bool (*second)(const Vec3&);
    } cases[] = {
        // Two strips with a gap of top faces between them.
        {"apart", [](const Vec3& c) { return c[0] < -0.2; }, [](const Vec3& c) { return c[0] > 0.2; }},
        // Two quarters meeting only at the centre node.
        {"corner", [](const Vec3& c) { return c[0] < 0 && c[1] < 0; }, [](const Vec3& c) { return c[0] > 0 && c[1] > 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FaceSet first, second;
        for (const Id f : top) {
            if (c.first(centred(f))) first.insert(f);
            if (c.second(centred(f))) second.insert(f);
        }
        ASSERT_GT(first.size(), 10u);
        ASSERT_GT(second.size(), 10u);
        FaceSet both = first;
        both.insert(second.begin(), second.end());
        std::vector<FaceRegion> patches;
        freeform_fit(p, provider, both, 0.001, 0, patches);
        ASSERT_EQ(patches.size(), 2u);
        const FaceSet& lower = *first.begin() < *second.begin() ? first : second;
        const FaceSet& upper = &lower == &first ? second : first;
        for (const auto& [patch, part] : {std::pair{&patches[0], &lower}, std::pair{&patches[1], &upper}}) {
            std::vector<FaceRegion> alone;
            freeform_fit(p, provider, *part, 0.001, 0, alone);
            ASSERT_EQ(alone.size(), 1u);
            EXPECT_EQ(patch->faces, *part);
            EXPECT_EQ(patch->surface, alone[0].surface);
        }
    }
}

TEST(FreeformFit, ARimThatCrossesItselfIsCutLowerHalfFirst) {
    const Polyhedron p = spiral_band();
    const FaceSet band = all_faces(p);
    const Provider provider = build_provider(p);
    // Every point lies in z = 0, so the whole band fits; only its rim folds.
    std::vector<FaceRegion> patches;
    freeform_fit(p, provider, band, 0.01, 0, patches);
    ASSERT_GE(patches.size(), 2u);
    const auto [lower, upper] = split_region(provider, band);
    EXPECT_EQ(patches[0].faces, lower);
    // Every patch kept has a rim that no longer crosses itself. A cut half that
    // holds both the first quads and the last ones lying over them falls into
    // parts that share no edge, each fitted on its own, so every quad is kept.
    FaceSet covered;
    for (const FaceRegion& r : patches) {
        EXPECT_TRUE(border_samples(p, r.faces, r.surface));
        covered.insert(r.faces.begin(), r.faces.end());
    }
    EXPECT_FALSE(border_samples(p, band, patches[0].surface));
    EXPECT_EQ(covered.size(), band.size());
}

TEST(FreeformFit, SmallOrSharplyBentRegionsGiveNothing) {
    const Polyhedron cube = qel::test::cube_polyhedron(1.0);
    const Provider provider = build_provider(cube);
    std::vector<FaceRegion> patches;
    freeform_fit(cube, provider, {1}, 0.01, 0, patches);
    // Bottom and front meet at a right angle: given up without a cut.
    freeform_fit(cube, provider, {0, 2}, 0.01, 0, patches);
    EXPECT_TRUE(patches.empty());
    EXPECT_NEAR(facet_bulge(cube, provider, 0, {0, 2}), 2.0 * std::numbers::pi / 2 / 8, 1e-12);
    EXPECT_EQ(facet_bulge(cube, provider, 0, {0}), 0.0);
}

TEST(FreeformFit, AMissIsTraced) {
    // The cube's bottom, front and top bend round 180 degrees: no field fits.
    const Polyhedron cube = qel::test::cube_polyhedron(1.0);
    setenv("QF_TRACE", "", 1);
    testing::internal::CaptureStdout();
    std::vector<FaceRegion> patches;
    freeform_fit(cube, build_provider(cube), {0, 1, 2, 3}, 0.01, 3, patches);
    unsetenv("QF_TRACE");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("freeform miss: facets 4\n"), std::string::npos) << out;
}

TEST(SplitRegion, CutsAtTheUpperMedianAlongTheWidestSpread) {
    const Polyhedron p = spiral_band();
    const Provider provider = build_provider(p);
    const auto [lower, upper] = split_region(provider, all_faces(p));
    EXPECT_EQ(lower.size() + upper.size(), 24u);
    EXPECT_EQ(upper.size(), 12u);  // the median is the upper middle of 24
}

TEST(RimCrossing, TouchingRimsPassCrossingRimsFail) {
    const Polyhedron p = spiral_band();
    HeightField hf;
    hf.x = {1, 0, 0};
    hf.y = {0, 1, 0};
    EXPECT_TRUE(border_samples(p, {}, hf));
    EXPECT_TRUE(border_samples(p, {0}, hf));
    // Neighbouring quads share ends; quads a turn apart cross.
    EXPECT_TRUE(border_samples(p, {0, 1, 2}, hf));
    EXPECT_FALSE(border_samples(p, {1, 22}, hf));
    EXPECT_FALSE(border_samples(p, {0}, Plane{{0, 0, 0}, {0, 0, 1}}));
}

TEST(PlaneField, MeanPlaneFieldOverTriangles) {
    const Polyhedron cube = qel::test::cube_polyhedron(1.0);
    const std::vector<Id> top_tris = face_tris(cube.tris, 1);
    const auto field = mean_plane_field(cube, {1}, top_tris, 0.01);
    ASSERT_TRUE(std::holds_alternative<qel::step::Surface>(field));
    EXPECT_EQ(std::get<HeightField>(std::get<qel::step::Surface>(field)).nu, 4u);
    EXPECT_EQ(std::get<std::string>(mean_plane_field(cube, {1}, {}, 0.01)), "no triangles");
    // A top and a bottom triangle cancel in the mean normal.
    const std::vector<Id> both{face_tris(cube.tris, 0)[0], face_tris(cube.tris, 1)[0]};
    EXPECT_EQ(std::get<std::string>(mean_plane_field(cube, {}, both, 0.01)), "no height field");
}

}  // namespace

}  // namespace facet_freeform_fit_test
