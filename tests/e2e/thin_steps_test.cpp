// Shafts whose radius steps at mid-height by less than the tolerance, inside
// (a bore) or outside: the ring between the two rounds is narrower than the
// uncertainty the file states, so it goes into the round beside it; a step
// well above the tolerance keeps its ring. Each reads back as one valid solid
// with the mesh's volume.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../capi/core_api.hpp"
#include "mesh_builders.hpp"
#include "round_solids.hpp"
#include "step_check.hpp"
#include "stl_builders.hpp"

namespace e2e_thin_steps_test {

namespace {

using qel::test::core;

constexpr double tol_mm = 0.05;

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(ThinSteps, RingNarrowerThanTheToleranceGoesIntoTheRoundBeside) {
    if (!qel::test::step_check_available()) GTEST_SKIP() << "no STEP reader built";
    const struct {
        const char* name;
        double step_mm;       // the radius step at mid-height
        bool bore;            // the step is in a blind bore of a round block
        std::size_t planes;   // plane faces expected
    } cases[] = {
        {"outside, step a fifth of the tolerance", 0.01, false, 2},
        {"outside, step three quarters of the tolerance", 0.0375, false, 2},
        {"blind bore, step a fifth of the tolerance", 0.01, true, 3},
        {"outside, step four times the tolerance", 0.2, false, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Profile in internal units (a tenth of a millimetre), from the bottom up.
        const double r = 0.6, step = c.step_mm / 10;
        std::vector<qel::step::Vec2> profile;
        if (c.bore)
            profile = {{1.6, 0}, {1.6, 0.25}, {r + step, 0.25}, {r + step, 0.13}, {r, 0.13}, {r, 0.05}};
        else
            profile = {{r, 0}, {r, 0.13}, {r + step, 0.13}, {r + step, 0.25}};
        const auto m = qel::test::revolved_mesh(profile, 64);
        auto tris = qel::test::stl_triangles(m.vertices, m.triangles);
        ASSERT_EQ(core().load(qel::test::binary_stl(tris, "shaft")), static_cast<std::int32_t>(tris.size()));
        ASSERT_GT(core().convert(tol_mm, 1.0, 0x2F), 0);
        const std::string text = core().step_text();
        const qel::test::StepReport report = qel::test::read_back_solid(text);
        EXPECT_EQ(count_of(text, "PLANE('"), c.planes);
        const double mesh_volume = qel::test::stl_volume(tris);
        EXPECT_NEAR(report.volume, mesh_volume, 0.01 * mesh_volume);
    }
}

}  // namespace

}  // namespace e2e_thin_steps_test
