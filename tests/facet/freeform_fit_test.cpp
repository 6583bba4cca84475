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

// Four triangles of a noisy scan (in cm): three joined along edges, the
// fourth touching them only at node 5. The triangle that stood between them
// is turned almost edge-on to the four's mean plane and is not in the region,
// so nothing holds one field over the gap it leaves.
Polyhedron corner_joined_scan() {
    Polyhedron p(Points{{0.959699, 2.895659, 0.114097}, {1.182645, 2.83341, 0.04088},
                        {1.143014, 2.745774, 0.048339}, {1.154201, 2.773369, 0.202047},
                        {1.437257, 2.66707, 0.038197}, {1.41426, 2.592848, 0.148244},
                        {1.401776, 2.600287, 0.166301}});
    for (const std::vector<Id>& t : std::vector<std::vector<Id>>{{3, 6, 2}, {5, 4, 1}, {3, 2, 0}, {6, 5, 2}}) {
        const Vec3& a = p.vertices[t[0]];
        const Vec3 n = qel::step::normalized(qel::step::cross(qel::step::sub(p.vertices[t[1]], a),
                                                              qel::step::sub(p.vertices[t[2]], a)));
        add_face_from_nodes(p, Plane{a, n}, {t}, {});
    }
    return p;
}

// One field over parts of a region that share no edge spans the gap between
// them; where it strays far from the parts there, each part is fitted on its
// own, as if it were the region. A field that stays near them is kept whole.
TEST(FreeformFit, PartsUnderAFieldThatStraysOverTheirGapAreFittedApart) {
    const Polyhedron p = corner_joined_scan();
    const Provider provider = build_provider(p);
    std::vector<FaceRegion> patches;
    freeform_fit(p, provider, {0, 1, 2, 3}, 0.002, 2, patches);
    // The lone triangle gives no patch of its own.
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_EQ(patches[0].faces, (FaceSet{0, 2, 3}));
    std::vector<FaceRegion> alone;
    freeform_fit(p, provider, {0, 2, 3}, 0.002, 2, alone);
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_EQ(patches[0].surface, alone[0].surface);

    // Two strips of a smooth bump with a gap between them: their field stays
    // near them and is kept whole.
    const Polyhedron bump = qel::test::bump_polyhedron(qel::test::bump_box(0.8, 0.8, 0.05, 16), 0.001);
    const Provider bump_provider = build_provider(bump);
    const FaceSet top = qel::test::top_faces(bump);
    double lo = 1e9, hi = -1e9;
    for (const Id f : top) {
        lo = std::min(lo, provider_face(bump_provider, f).centroid[0]);
        hi = std::max(hi, provider_face(bump_provider, f).centroid[0]);
    }
    FaceSet strips;
    for (const Id f : top)
        if (std::abs(provider_face(bump_provider, f).centroid[0] - (lo + hi) / 2) > 0.2 * (hi - lo)) strips.insert(f);
    std::vector<FaceRegion> kept;
    freeform_fit(bump, bump_provider, strips, 0.001, 0, kept);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].faces, strips);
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
    // Every patch kept has a rim that no longer crosses itself; the quads where
    // the band lies over itself stay together down to depth 4 and are dropped.
    FaceSet covered;
    for (const FaceRegion& r : patches) {
        EXPECT_TRUE(border_samples(p, r.faces, r.surface));
        covered.insert(r.faces.begin(), r.faces.end());
    }
    EXPECT_FALSE(border_samples(p, band, patches[0].surface));
    EXPECT_LT(covered.size(), band.size());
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
