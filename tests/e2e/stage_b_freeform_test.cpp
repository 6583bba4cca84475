// Stage B's free-form step end to end: a plate whose top carries a smooth bump
// that no analytic surface fits comes out as a valid closed solid with the
// bump on B-spline faces, the same text for any number of worker threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "../capi/core_api.hpp"
#include "force_solids.hpp"
#include "mesh_builders.hpp"
#include "scoped_env.hpp"
#include "step_check.hpp"
#include "stl_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace e2e_stage_b_freeform_test {

namespace {

using qel::test::core;

std::string convert(const std::vector<qel::test::StlTriangle>& tris) {
    EXPECT_EQ(core().load(qel::test::binary_stl(tris, "part")), static_cast<std::int32_t>(tris.size()));
    EXPECT_GT(core().convert(0.05, 1.0, 0x2F), 0);
    return core().step_text();
}

TEST(StageBFreeformPart, BumpOnAPlateBecomesBSplineFaces) {
    // 60 x 60 x 10 mm topped by 3 exp(-x^2/50 - y^2/200) mm about its middle,
    // 30 x 30 cells on the top; the builder works at a tenth of a millimetre.
    const qel::test::BumpMesh box = qel::test::height_box(6, 1, 31, [](double x, double y) {
        const double u = 10 * x - 30, v = 10 * y - 30;
        return 0.3 * std::exp(-u * u / 50 - v * v / 200);
    });
    const auto tris = qel::test::stl_triangles(box.vertices, box.triangles);
    std::string one, eight;
    {
        const qel::test::ScopedEnv env("QF_THREADS", "1");
        one = convert(tris);
    }
    {
        const qel::test::ScopedEnv env("QF_THREADS", "8");
        eight = convert(tris);
    }
    EXPECT_EQ(one, eight);
    if (!qel::test::step_check_available()) return;
    const auto report = qel::test::step_check(one);
    EXPECT_TRUE(report.read) << report.output;
    EXPECT_EQ(report.solids, 1);
    EXPECT_TRUE(report.valid) << report.output;
    EXPECT_TRUE(report.closed) << report.free_edges << " free edges";
    const auto bsplines = std::count(report.face_types.begin(), report.face_types.end(), "BSplineSurface");
    EXPECT_GE(bsplines, 1) << report.output;
    EXPECT_LE(bsplines, 4) << report.output;
    const double volume = 1000 * qel::test::mesh_volume(box.vertices, box.triangles);
    EXPECT_NEAR(report.volume, volume, 1e-3 * volume);
}

}  // namespace

}  // namespace e2e_stage_b_freeform_test
