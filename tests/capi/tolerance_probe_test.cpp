// The conversion's tolerance probe through the C interface: a plate drilled
// with coarse holes converts at a tolerance raised to half the facet sagitta;
// fine holes, or too few coarse ones, keep the tolerance asked for.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "core_api.hpp"
#include "mesh_builders.hpp"
#include "step_check.hpp"
#include "stl_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace capi_tolerance_probe_test {

namespace {

using qel::test::core;

constexpr double kTolMm = 0.05;
constexpr double kAngle = 1.0;
constexpr std::uint32_t kFlags = 0x2F;
constexpr double kRadius = 3;  // model units: 30 mm holes in 100 mm cells

double converted_tol(unsigned holes, unsigned sides) {
    const auto tris = qel::test::stl_triangles(qel::test::plate_with_holes_mesh(holes, sides, 10, kRadius, 4));
    EXPECT_EQ(core().load(qel::test::binary_stl(tris, "plate")), static_cast<std::int32_t>(tris.size()));
    EXPECT_GT(core().convert(kTolMm, kAngle, kFlags), 0);
    return core().tol();
}

TEST(ToleranceProbe, CoarseHolesRaiseTheTolerance) {
    // 24 holes of 12 facets: sagitta r (1 - cos 15 degrees), about 0.1022.
    const double sagitta = kRadius * (1 - std::cos(15 * std::numbers::pi / 180));
    const double raised_mm = std::ceil(sagitta * 0.5 * 1000) / 1000 * 10;
    EXPECT_NEAR(converted_tol(24, 12), raised_mm, 0.0101);
    // The raised build welds the mesh again: the solid must still close.
    if (qel::test::step_check_available()) qel::test::read_back_solid(core().step_text());
}

TEST(ToleranceProbe, ARaisedToleranceConvertsTheSelectedTrianglesAgain) {
    // Two coarse plates far apart; only the second one is selected, in reverse
    // order. The raised tolerance builds the model again from the selection, and its
    // faces still name the second plate's STL triangles, every one of them.
    const auto plate = qel::test::stl_triangles(qel::test::plate_with_holes_mesh(24, 12, 10, kRadius, 4));
    auto tris = plate;
    for (auto t : plate) {
        for (auto* p : {&t.p1, &t.p2, &t.p3}) (*p)[2] += 1000.0f;
        tris.push_back(t);
    }
    ASSERT_EQ(core().load(qel::test::binary_stl(tris, "plates")), static_cast<std::int32_t>(tris.size()));
    std::vector<std::uint32_t> second;
    for (auto id = static_cast<std::uint32_t>(tris.size()); id-- > plate.size();) second.push_back(id);
    ASSERT_EQ(core().select(second.data(), static_cast<std::uint32_t>(second.size())), 0);
    ASSERT_GT(core().convert(kTolMm, kAngle, kFlags), 0);
    EXPECT_GT(core().tol(), kTolMm);
    const std::uint32_t* faces = core().face_ids_ptr();
    for (std::size_t id = 0; id < tris.size(); ++id)
        EXPECT_EQ(faces[id] != 0xFFFFFFFFu, id >= plate.size()) << "STL triangle " << id;
}

TEST(ToleranceProbe, FineHolesOrTooFewRoundsKeepTheTolerance) {
    EXPECT_EQ(converted_tol(24, 64), kTolMm);
    EXPECT_EQ(converted_tol(19, 12), kTolMm);
}

}  // namespace

}  // namespace capi_tolerance_probe_test
