// Conversion at a tolerance far below what double arithmetic resolves at a
// part's size: the smallest denormal, which is 0 once divided by 10. Nothing
// fits within it, so every free-form region is tried on every grid and every
// cut; the conversion must still end with a solid and a consistent set of
// outputs, the same for one and for eight worker threads.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "../capi/core_api.hpp"
#include "mesh_builders.hpp"
#include "round_solids.hpp"
#include "scoped_env.hpp"
#include "stl_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace e2e_tiny_tolerance_test {

namespace {

using qel::test::core;

// A short shaft with a rounded shoulder, coarsely faceted (model units: the
// STL is ten times larger).
std::vector<qel::stl::StlTriangle> shoulder_shaft() {
    std::vector<qel::step::Vec2> profile{{0.3, 0}, {0.3, 0.2}};
    for (int k = 1; k <= 2; ++k) {
        const double t = std::numbers::pi * (1 - k / 4.0);
        profile.push_back({0.4 + 0.1 * std::cos(t), 0.2 + 0.1 * std::sin(t)});
    }
    profile.push_back({0.5, 0.4});
    const auto m = qel::test::revolved_mesh(profile, 6);
    return qel::test::stl_triangles(m.vertices, m.triangles);
}

struct Outcome {
    std::int32_t faces = 0;
    std::string step;
};

Outcome convert_at(double tol_mm, const char* threads) {
    const qel::test::ScopedEnv env("QF_THREADS", threads);
    Outcome o;
    o.faces = core().convert(tol_mm, 1.0, 0x2F);
    o.step = core().step_text();
    return o;
}

TEST(TinyTolerance, ConvertEndsWithASolidAndConsistentOutputs) {
    const auto tris = shoulder_shaft();
    ASSERT_EQ(core().load(qel::test::binary_stl(tris, "shaft")), static_cast<std::int32_t>(tris.size()));
    const double tol = std::numeric_limits<double>::denorm_min();
    const Outcome one = convert_at(tol, "1");
    ASSERT_GT(one.faces, 0);
    EXPECT_NE(one.step.find("MANIFOLD_SOLID_BREP"), std::string::npos);
    ASSERT_EQ(core().tri_count(), tris.size());
    for (std::size_t t = 0; t < tris.size(); ++t)
        EXPECT_LT(core().face_ids_ptr()[t], core().check_len()) << t;
    const Outcome eight = convert_at(tol, "8");
    EXPECT_EQ(eight.faces, one.faces);
    EXPECT_EQ(eight.step, one.step);
}

}  // namespace

}  // namespace e2e_tiny_tolerance_test
