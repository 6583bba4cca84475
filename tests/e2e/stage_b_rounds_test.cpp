// Stage B end to end through the C interface: drilled holes and turned parts
// come out with exact cylinder and cone faces inside valid closed solids, the
// flags select the round kinds, and the text does not depend on the threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "../capi/core_api.hpp"
#include "mesh_builders.hpp"
#include "scoped_env.hpp"
#include "step_check.hpp"
#include "stl_builders.hpp"
#include "trace_capture.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace e2e_stage_b_rounds_test {

namespace {

using qel::test::core;
using qel::test::count_of;
using qel::test::StlTriangle;

constexpr double tol_mm = 0.05;
constexpr double angle = 1.0;
constexpr std::uint32_t default_flags = 0x2F;

// A plate 80 x 20 x 4 mm with four drilled holes of radius 6 mm.
std::vector<StlTriangle> drilled_plate(unsigned sides) {
    return qel::test::stl_triangles(qel::test::plate_with_holes_mesh(4, sides, 2.0, 0.6, 0.4));
}

// Converts and returns the STEP text; faces of the run in `faces`.
std::string convert(const std::vector<StlTriangle>& tris, std::uint32_t flags, std::int32_t* faces = nullptr) {
    EXPECT_EQ(core().load(qel::test::binary_stl(tris, "plate")), static_cast<std::int32_t>(tris.size()));
    const std::int32_t n = core().convert(tol_mm, angle, flags);
    EXPECT_GT(n, 0);
    if (faces) *faces = n;
    return core().step_text();
}

TEST(StageBRounds, DrilledHolesBecomeOneCylinderEach) {
    for (const unsigned sides : {24u, 64u})
        for (const std::uint32_t flags : {0x03u, default_flags}) {
            SCOPED_TRACE(std::to_string(sides) + " sides, flags " + std::to_string(flags));
            const auto tris = drilled_plate(sides);
            std::int32_t faces = 0;
            const std::string text = convert(tris, flags, &faces);
            EXPECT_EQ(count_of(text, "CYLINDRICAL_SURFACE"), 4u);
            EXPECT_EQ(count_of(text, "CONICAL_SURFACE"), 0u);
            const std::uint32_t* stats = core().stats();
            EXPECT_EQ(stats[0], 4u);
            EXPECT_EQ(stats[1], 0u);
            // The hole walls' triangles carry the cylinder class byte.
            const std::uint8_t* kinds = core().tri_kinds_ptr();
            const auto on_cylinders = std::count(kinds, kinds + tris.size(), std::uint8_t{1});
            EXPECT_EQ(on_cylinders, static_cast<std::ptrdiff_t>(4 * 2 * sides));
            if (!qel::test::step_check_available()) continue;
            const auto report = qel::test::step_check(text);
            ASSERT_TRUE(report.read) << report.output;
            EXPECT_EQ(report.solids, 1);
            EXPECT_TRUE(report.closed);
            EXPECT_TRUE(report.valid);
            EXPECT_EQ(report.faces, faces);
            EXPECT_EQ(std::count(report.face_types.begin(), report.face_types.end(), "Cylinder"), 4);
            const double exact = (80.0 * 20.0 - 4 * std::numbers::pi * 36.0) * 4.0;
            EXPECT_NEAR(report.volume, exact, 1e-3 * exact);
        }
}

// Flags 0x00 and 0x02 keep no cylinder round: the plate stays planar.
TEST(StageBRounds, FlagsSelectTheRoundKinds) {
    const auto tris = drilled_plate(24);
    for (const std::uint32_t flags : {0x00u, 0x02u}) {
        SCOPED_TRACE(flags);
        const std::string text = convert(tris, flags);
        EXPECT_EQ(count_of(text, "CYLINDRICAL_SURFACE"), 0u);
        EXPECT_EQ(core().stats()[0], 0u);
    }
    EXPECT_EQ(count_of(convert(tris, 0x01), "CYLINDRICAL_SURFACE"), 4u);
}

TEST(StageBRounds, TextIsTheSameForOneAndEightThreads) {
    const auto tris = drilled_plate(32);
    std::string one, eight;
    {
        const qel::test::ScopedEnv env("QF_THREADS", "1");
        one = convert(tris, default_flags);
    }
    {
        const qel::test::ScopedEnv env("QF_THREADS", "8");
        eight = convert(tris, default_flags);
    }
    EXPECT_EQ(count_of(one, "CYLINDRICAL_SURFACE"), 4u);
    EXPECT_EQ(one, eight);
}

}  // namespace

}  // namespace e2e_stage_b_rounds_test
