#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <variant>

#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/remodel/region_segmentation.hpp"
#include "qel/facet/segment/piece_fits.hpp"
#include "remodel_fixtures.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_remodel_segmentation_test {

using namespace qel::facet;
using qel::step::Vec3;
using qel::test::cylinder_strip;
using qel::test::grid_patch;
using qel::test::Patch;
namespace step = qel::step;

namespace {

constexpr double kDeg = std::numbers::pi / 180;

std::size_t seed_count(std::size_t n) { return (n + seed_step(n) - 1) / seed_step(n); }

// Adds a face over all of the patch's triangles on surface s (loops are not
// read by the segmentation).
void add_whole_face(Patch& patch, const step::Surface& s) {
    add_face(patch.p, step::Face{s, {}, std::nullopt}, patch.tris);
}

}  // namespace

TEST(RegionSegmentation, SeedSpacing) {
    struct Case {
        std::size_t n, step, seeds;
    };
    for (const Case c : {Case{0, 1, 0}, Case{100, 3, 34}, Case{800, 20, 40}, Case{8001, 21, 381}, Case{10000, 25, 400}}) {
        EXPECT_EQ(seed_step(c.n), c.step) << c.n;
        EXPECT_EQ(seed_count(c.n), c.seeds) << c.n;
    }
}

TEST(RegionSegmentation, PlaneFaceBecomesOnePieceOnItsLargestTrianglesPlane) {
    // A flat grid whose columns widen: triangle areas differ, the largest seeds first.
    Patch patch = grid_patch([](double u, double v) { return Vec3{u * u / 4, v, u * u / 8 - v}; }, 0, 4, 0, 3);
    const auto face_plane = fit_plane_weighted(patch.p, patch.tris);
    ASSERT_TRUE(face_plane);
    add_whole_face(patch, *face_plane);
    Id largest = 0;
    for (const Id t : patch.tris)
        if (patch.infos.at(t).area > patch.infos.at(largest).area) largest = t;

    const auto pieces = remodel_region(patch.p, patch.tris, 0.01);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].tris.size(), patch.tris.size());
    ASSERT_TRUE(pieces[0].surface);
    EXPECT_TRUE(surface_eq(*pieces[0].surface, *plane_of_triangle(patch.p, largest)));
}

TEST(RegionSegmentation, CylinderStripIsOnePieceAndTooNarrowAStripIsNot) {
    const Patch wide = cylinder_strip(5, 90 * kDeg);
    const auto pieces = remodel_region(wide.p, wide.tris, 0.01);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].tris.size(), wide.tris.size());
    ASSERT_TRUE(pieces[0].surface && std::holds_alternative<step::Cylinder>(*pieces[0].surface));
    EXPECT_NEAR(std::get<step::Cylinder>(*pieces[0].surface).r, 5, 1e-3);

    // Eight columns over the sweep, tolerance below the whole strip's sagitta:
    // a cylinder must cover it, unless it turns less than 15 degrees.
    struct Case {
        double sweep_deg;
        bool cylinder;
    };
    for (const Case c : {Case{10, false}, Case{14, false}, Case{20, true}}) {
        const Patch strip = cylinder_strip(5, c.sweep_deg * kDeg, 8);
        const double sagitta = 5 * (1 - std::cos(c.sweep_deg * kDeg / 2));
        bool any_cylinder = false;
        std::size_t covered = 0;
        for (const Piece& piece : remodel_region(strip.p, strip.tris, sagitta / 4)) {
            covered += piece.tris.size();
            any_cylinder = any_cylinder || (piece.surface && std::holds_alternative<step::Cylinder>(*piece.surface));
        }
        EXPECT_EQ(any_cylinder, c.cylinder) << c.sweep_deg;
        EXPECT_EQ(covered, strip.tris.size());
    }
}

TEST(RegionSegmentation, SmallPartsOnlyShapedThroughAFittingFace) {
    // A flat patch of area 0.01, below the 0.02 floor of seed pieces.
    const auto tiny = [] { return grid_patch([](double u, double v) { return Vec3{u, v, 0}; }, 0, 0.1, 0, 0.1, 2); };
    {
        const Patch patch = tiny();
        const auto pieces = remodel_region(patch.p, patch.tris, 0.01);
        ASSERT_EQ(pieces.size(), 1u);
        EXPECT_FALSE(pieces[0].surface);
        EXPECT_EQ(pieces[0].tris.size(), patch.tris.size());
    }
    {
        Patch patch = tiny();
        add_whole_face(patch, step::Plane{{0, 0, 0}, {0, 0, 1}});
        const auto pieces = remodel_region(patch.p, patch.tris, 0.01);
        ASSERT_EQ(pieces.size(), 1u);
        ASSERT_TRUE(pieces[0].surface);
        EXPECT_TRUE(surface_eq(*pieces[0].surface, step::Plane{{0, 0, 0}, {0, 0, 1}}));
    }
    {
        // The face's surface lies 2 tol away: it cannot grow from its own triangles.
        Patch patch = tiny();
        add_whole_face(patch, step::Plane{{0, 0, 0.02}, {0, 0, 1}});
        const auto pieces = remodel_region(patch.p, patch.tris, 0.01);
        ASSERT_EQ(pieces.size(), 1u);
        EXPECT_FALSE(pieces[0].surface);
    }
    {
        // Two separate halves of the tiny patch: one free-form piece each, in
        // ascending order of their first triangle.
        const Patch patch = tiny();
        const std::vector<Id> part{0, 1, 6, 7};  // the two diagonal quads' halves
        const auto pieces = remodel_region(patch.p, part, 0.01);
        ASSERT_EQ(pieces.size(), 2u);
        EXPECT_EQ(pieces[0].tris, (std::vector<Id>{0, 1}));
        EXPECT_EQ(pieces[1].tris, (std::vector<Id>{6, 7}));
    }
}

}  // namespace facet_remodel_segmentation_test
