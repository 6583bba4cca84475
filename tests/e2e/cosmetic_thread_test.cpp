// Cosmetic threads end to end through the C interface (flags 0xAF): a
// chamfered M8x1.25 rod and a tapped block come out as plain solids with a
// cylinder at the thread's crest, and the host reads each thread's numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <regex>
#include <string>
#include <vector>

#include "../capi/core_api.hpp"
#include "host_library.hpp"
#include "mesh_builders.hpp"
#include "scoped_env.hpp"
#include "step_check.hpp"
#include "stl_builders.hpp"
#include "thread_solids.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace e2e_cosmetic_thread_test {

namespace {

using qel::test::core;

constexpr double tol_mm = 0.05;
constexpr std::uint32_t cosmetic_flags = 0xAF;
constexpr double pi = std::numbers::pi;

struct Converted {
    std::string step;
    std::vector<double> threads;  // 12 numbers per thread
};

Converted convert(const qel::test::ThreadOptions& o) {
    const auto tris = qel::test::stl_triangles(qel::test::threaded_mesh(o));
    EXPECT_EQ(core().load(qel::test::binary_stl(tris, "thread")), static_cast<std::int32_t>(tris.size()));
    EXPECT_GT(core().convert(tol_mm, 1.0, cosmetic_flags), 0);
    auto& lib = qel::test::host();
    const std::uint32_t n = lib.fn<std::uint32_t()>("threads_count")();
    const double* t = lib.fn<const double*()>("threads_ptr")();
    return {core().step_text(), std::vector<double>(t, t + 12 * n)};
}

// The same result for 1 and 8 worker threads.
Converted convert_thread_free(const qel::test::ThreadOptions& o) {
    Converted one, eight;
    {
        const qel::test::ScopedEnv env("QF_THREADS", "1");
        one = convert(o);
    }
    {
        const qel::test::ScopedEnv env("QF_THREADS", "8");
        eight = convert(o);
    }
    EXPECT_EQ(one.step, eight.step);
    EXPECT_EQ(one.threads, eight.threads);
    return one;
}

// The radii of the cylinder surfaces in the STEP text.
std::vector<double> cylinder_radii(const std::string& step) {
    static const std::regex cyl(R"(CYLINDRICAL_SURFACE\('[^']*',#\d+,([-0-9.Ee+]+)\))");
    std::vector<double> out;
    for (auto it = std::sregex_iterator(step.begin(), step.end(), cyl); it != std::sregex_iterator(); ++it)
        out.push_back(std::stod((*it)[1]));
    return out;
}

bool has_radius(const std::vector<double>& radii, double r) {
    for (const double x : radii)
        if (std::abs(x - r) < 0.005) return true;
    return false;
}

TEST(CosmeticThreads, ChamferedRodBecomesACylinderWithItsThreadRecord) {
    qel::test::ThreadOptions o;  // four turns, kept short for the conversion's sake
    o.chamfer = 1.0;
    o.length = 5.0;
    o.segments = 48;
    const Converted c = convert_thread_free(o);
    ASSERT_EQ(c.threads.size(), 12u);
    const double* t = c.threads.data();
    EXPECT_EQ(std::abs(t[2]), 1.0);  // axis squared to z
    EXPECT_NEAR(t[3], 0, 0.01);
    EXPECT_NEAR(t[4], 0, 0.01);
    EXPECT_NEAR(t[6], 4.0, 0.005);     // r_max
    EXPECT_NEAR(t[7], 3.3234, 0.005);  // r_min
    EXPECT_NEAR(t[8], 1.25, 0.005);    // right-handed
    EXPECT_EQ(t[9], 0.0);              // external
    EXPECT_GT(t[11] - t[10], 4.0);
    EXPECT_TRUE(has_radius(cylinder_radii(c.step), 4.0)) << c.step.substr(0, 2000);
    EXPECT_NE(c.step.find("CONICAL_SURFACE"), std::string::npos);
    if (!qel::test::step_check_available()) GTEST_SKIP() << "no STEP reader";
    const auto report = qel::test::read_back_solid(c.step);
    const double volume = 16 * pi * o.length - 11 * pi / 3;  // the plain rod less its 1 x 45 degree chamfer
    EXPECT_NEAR(report.volume, volume, 0.001 * volume);
}

TEST(CosmeticThreads, TappedBlockIsInternalWithItsCylinderAtTheSmallRadius) {
    qel::test::ThreadOptions o;
    o.tapped = true;
    o.length = 5.0;
    o.segments = 48;
    const Converted c = convert(o);
    ASSERT_EQ(c.threads.size(), 12u);
    EXPECT_EQ(c.threads[9], 1.0);
    EXPECT_NEAR(c.threads[7], 3.3234, 0.005);
    EXPECT_TRUE(has_radius(cylinder_radii(c.step), 3.3234)) << c.step.substr(0, 2000);
    if (!qel::test::step_check_available()) GTEST_SKIP() << "no STEP reader";
    const auto report = qel::test::read_back_solid(c.step);
    const double volume = pi * (64 - 3.3234 * 3.3234) * o.length;
    EXPECT_NEAR(report.volume, volume, 0.003 * volume);
}

TEST(CosmeticThreads, APartWithoutThreadsHasNoRecord) {
    const auto tris = qel::test::stl_triangles(qel::test::cylinder_mesh(48, 1.0, 2.0, 4));
    ASSERT_EQ(core().load(qel::test::binary_stl(tris, "plain")), static_cast<std::int32_t>(tris.size()));
    EXPECT_GT(core().convert(tol_mm, 1.0, cosmetic_flags), 0);
    EXPECT_EQ(qel::test::host().fn<std::uint32_t()>("threads_count")(), 0u);
}

}  // namespace

}  // namespace e2e_cosmetic_thread_test
