// Meshes of several shells end to end: a cavity comes out as a void of its
// solid, bodies that touch come out as solids of their own, and both read
// back from the STEP text as written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "../capi/core_api.hpp"
#include "body_meshes.hpp"
#include "scoped_env.hpp"
#include "step_check.hpp"
#include "trace_capture.hpp"
#include "stl_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace e2e_bodies_test {

namespace {

using qel::test::core;
using qel::test::count_of;
using qel::test::StlTriangle;

constexpr double tol_mm = 0.05;
constexpr double angle = 1.0;
constexpr std::uint32_t cad_flags = 0x2F;

std::vector<StlTriangle> joined(std::vector<StlTriangle> a, const std::vector<StlTriangle>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Bodies {
    const char* name;
    std::vector<StlTriangle> triangles;
    int solids, voids;
    double volume;  // of the ideal solids
};

double ball(double r) { return 4.0 / 3.0 * std::numbers::pi * r * r * r; }

std::vector<Bodies> cavities() {
    using namespace qel::test;
    const auto block = box_triangles({0, 0, 0}, {30, 30, 30});
    return {
        {"box with a spherical cavity", joined(block, turned(sphere_triangles({15, 15, 15}, 8, 2))), 1, 1,
         27000 - ball(8)},
        {"box with a box-shaped cavity", joined(block, turned(box_triangles({10, 12, 9}, {20, 18, 21}))), 1, 1,
         27000 - 10 * 6 * 12},
        {"box in the cavity of a box", joined(joined(block, turned(box_triangles({5, 5, 5}, {25, 25, 25}))),
                                              box_triangles({10, 10, 10}, {20, 20, 20})),
         2, 1, 27000 - 8000 + 1000},
    };
}

std::vector<Bodies> touching() {
    using namespace qel::test;
    return {
        {"two cubes sharing an edge", box_row({0, 0, 0}, {10, 10, 10}, {10, 10, 0}, 2), 2, 0, 2000},
        {"two cubes sharing a corner", box_row({0, 0, 0}, {10, 10, 10}, {10, 10, 10}, 2), 2, 0, 2000},
        {"two wedges whose tops meet", wedge_row(10, 8, 6, 2), 2, 0, 2 * 0.5 * 10 * 6 * 8},
        {"a stack of 16 pins touching along edges", box_row({0, 0, 0}, {1, 1, 6}, {1, 1, 0}, 16), 16, 0, 16 * 6},
        {"a stack of 16 pins touching at corners", box_row({0, 0, 0}, {1, 1, 2}, {1, 1, 2}, 16), 16, 0, 16 * 2},
    };
}

// Every shell becomes a solid or a void of the solid around it; each solid
// reads back valid and closed, with the volume of the solids between.
void expect_bodies(const Bodies& c) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(qel::test::stl_volume(c.triangles), 0);
    ASSERT_EQ(core().load(qel::test::binary_stl(c.triangles, "bodies")), static_cast<int>(c.triangles.size()));
    ASSERT_GT(core().convert(tol_mm, angle, cad_flags), 0);
    const std::uint32_t* stats = core().stats();
    EXPECT_EQ(stats[6], 1u);  // closed
    EXPECT_EQ(stats[8], static_cast<std::uint32_t>(c.solids));
    EXPECT_EQ(stats[9], static_cast<std::uint32_t>(c.voids));
    const std::string text = core().step_text();
    EXPECT_EQ(count_of(text, "BREP_WITH_VOIDS("), c.voids ? 1u : 0u);
    EXPECT_EQ(count_of(text, "ORIENTED_CLOSED_SHELL('',*,"), static_cast<std::size_t>(c.voids));
    EXPECT_EQ(count_of(text, "MANIFOLD_SOLID_BREP("), static_cast<std::size_t>(c.solids - (c.voids ? 1 : 0)));
    if (!qel::test::step_check_available()) return;
    const qel::test::StepReport report = qel::test::step_check(text);
    EXPECT_TRUE(report.read);
    EXPECT_EQ(report.load_fails, 0);
    EXPECT_EQ(report.solids, c.solids);
    EXPECT_EQ(report.voids, c.voids);
    EXPECT_EQ(report.free_edges, 0);
    EXPECT_TRUE(report.closed);
    EXPECT_TRUE(report.valid);
    EXPECT_NEAR(report.volume, c.volume, 1e-6 * c.volume);
}

TEST(Bodies, CavitiesBecomeVoidsOfTheSolidAroundThem) {
    for (const Bodies& c : cavities()) expect_bodies(c);
}

TEST(Bodies, TouchingBodiesBecomeSolidsOfTheirOwn) {
    for (const Bodies& c : touching()) expect_bodies(c);
}

// A void is written with its solid's body and under its name, whatever body
// the host gave the cavity's triangles; the text does not depend on the
// number of workers.
TEST(Bodies, VoidsGoWithTheirSolidsBody) {
    using namespace qel::test;
    const auto cavity = joined(box_triangles({0, 0, 0}, {30, 30, 30}), turned(box_triangles({10, 10, 10}, {20, 20, 20})));
    const auto all = joined(cavity, box_triangles({40, 0, 0}, {50, 10, 10}));
    ASSERT_EQ(core().load(binary_stl(all, "pair")), 36);
    std::string one;
    {
        const ScopedEnv threads("QF_THREADS", "1");
        ASSERT_EQ(core().convert(tol_mm, angle, cad_flags), 18);
        one = core().step_text();
    }
    {
        const ScopedEnv threads("QF_THREADS", "8");
        ASSERT_EQ(core().convert(tol_mm, angle, cad_flags), 18);
        EXPECT_TRUE(core().step_text() == one);
    }
    // Triangles 0-11 the block (body 0), 12-23 its cavity (body 2), 24-35 the box (body 1).
    std::vector<std::int32_t> bodies(36, 0);
    for (std::size_t t = 12; t < 24; ++t) bodies[t] = 2;
    for (std::size_t t = 24; t < 36; ++t) bodies[t] = 1;
    ASSERT_EQ(core().set_bodies(bodies.data(), 36), 0);
    const auto step_for = [](std::int32_t id) {
        const std::string names = "block\nbox\ncavity";
        std::vector<std::uint8_t> buf(4 + names.size());
        std::memcpy(buf.data(), &id, 4);
        std::memcpy(buf.data() + 4, names.data(), names.size());
        return core().step_for(buf.data(), 1, static_cast<std::uint32_t>(names.size()));
    };
    ASSERT_EQ(step_for(0), 12);
    std::string text = core().step_text();
    EXPECT_NE(text.find("BREP_WITH_VOIDS('block',"), std::string::npos);
    EXPECT_EQ(count_of(text, "ORIENTED_CLOSED_SHELL("), 1u);
    EXPECT_EQ(text.find("MANIFOLD_SOLID_BREP"), std::string::npos);
    if (step_check_available()) {
        const StepReport report = step_check(text);
        EXPECT_EQ(report.solids, 1);
        EXPECT_EQ(report.voids, 1);
        EXPECT_TRUE(report.valid);
        EXPECT_NEAR(report.volume, 26000, 1e-6 * 26000);
    }
    ASSERT_EQ(step_for(1), 6);
    text = core().step_text();
    EXPECT_NE(text.find("MANIFOLD_SOLID_BREP('box',"), std::string::npos);
    EXPECT_EQ(text.find("VOIDS"), std::string::npos);
    ASSERT_EQ(step_for(2), 0);  // the cavity's own body holds nothing to write
}

}  // namespace

}  // namespace e2e_bodies_test
