// STEP texts of hand-built solids read back by a real STEP reader: they must
// read as valid closed solids with the surfaces written.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "qel/step/step_writer.hpp"
#include "step_check.hpp"
#include "step_solids.hpp"

namespace qel::step {
namespace {

using qel::test::step_check;
using qel::test::StepReport;

constexpr double pi = std::numbers::pi;

struct SolidCase {
    const char* name;
    Brep brep;
    double volume;
    std::vector<std::string> types;  // in the reader's face order, sorted here
};

TEST(StepReadBack, AnalyticSolidsReadAsValidClosedSolids) {
    if (!qel::test::step_check_available()) GTEST_SKIP() << "no STEP reader built";
    const SolidCase cases[] = {
        {"cube", test::cube(10), 1000, {"Plane", "Plane", "Plane", "Plane", "Plane", "Plane"}},
        {"block with hole", test::block_with_hole(), 4000 - pi * 16 * 10,
         {"Cylinder", "Plane", "Plane", "Plane", "Plane", "Plane", "Plane"}},
        {"sphere", test::sphere(5), 4.0 / 3.0 * pi * 125, {"Sphere", "Sphere"}},
        {"torus", test::torus(10, 3), 2 * pi * pi * 10 * 9, {"Torus", "Torus"}},
        {"frustum", test::frustum(5, 3, 8), pi * 8 / 3 * (25 + 15 + 9), {"Cone", "Plane", "Plane"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const StepReport r = step_check(write_step(c.brep, c.name, 0.01));
        ASSERT_TRUE(r.ran) << r.output;
        EXPECT_TRUE(r.read);
        EXPECT_EQ(r.solids, 1);
        EXPECT_TRUE(r.closed) << r.output;
        EXPECT_TRUE(r.valid) << r.output;
        EXPECT_NEAR(r.volume, c.volume, 1e-3 * c.volume) << r.output;
        auto types = r.face_types;
        std::sort(types.begin(), types.end());
        EXPECT_EQ(types, c.types);
    }
}

}  // namespace
}  // namespace qel::step
