// Tube elbows (outer diameter 12, inner 8 or 6, straight legs of 15 mm, a bend
// of 90 degrees round a centre at 20 mm) meshed at several facet counts and
// with noise: each becomes its two annular ends, the four cylinders of the legs
// and the two tori of the bend. With many facets round the tube, the facet rows
// at its top and bottom run almost square to the bend's axis, and a planar
// region must not grow from a straight leg across the tangent seam into the
// bend, with or without the free-form flag (0x2F, 0x0F).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "family_convert.hpp"
#include "family_meshes.hpp"
#include "mesh_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace e2e_elbow_family_test {

namespace {

struct ElbowCase {
    double inner;  // mm, the outer radius is 6
    unsigned around;
    unsigned bend_rows;
    double noise;  // mm
    std::uint32_t flags;
};

class ElbowFamily : public testing::TestWithParam<ElbowCase> {};

TEST_P(ElbowFamily, LegsAndBendKeepTheirSurfaces) {
    const ElbowCase& c = GetParam();
    qel::test::ElbowShape shape;
    shape.inner = c.inner;
    auto mesh = qel::test::elbow_mesh(shape, c.around, c.bend_rows);
    if (c.noise > 0) qel::test::add_normal_noise(mesh, c.noise, 3);
    const auto r = qel::test::convert_member(qel::test::stl_triangles(mesh, 1.0), c.flags);
    qel::test::print_member(testing::UnitTest::GetInstance()->current_test_info()->name(), r,
                            qel::test::elbow_volume(shape));
    EXPECT_EQ(r.kinds.planes, 2u);
    EXPECT_EQ(r.kinds.cylinders, 4u);
    EXPECT_EQ(r.kinds.tori, 2u);
    EXPECT_EQ(r.faces, 8);
    EXPECT_LE(r.deviation, 0.05 + 4 * c.noise);
}

INSTANTIATE_TEST_SUITE_P(Meshings, ElbowFamily,
                         testing::Values(ElbowCase{4, 24, 8, 0, 0x2F}, ElbowCase{4, 48, 24, 0, 0x2F},
                                         ElbowCase{4, 24, 8, 0, 0x0F}, ElbowCase{4, 32, 12, 0.005, 0x2F},
                                         ElbowCase{4, 64, 16, 0, 0x2F}, ElbowCase{4, 64, 16, 0, 0x0F},
                                         ElbowCase{4, 64, 48, 0, 0x0F}, ElbowCase{3, 64, 16, 0, 0x2F},
                                         ElbowCase{3, 64, 24, 0.005, 0x0F}, ElbowCase{3, 24, 8, 0, 0x0F}),
                         [](const testing::TestParamInfo<ElbowCase>& info) {
                             const ElbowCase& c = info.param;
                             return "inner_" + std::to_string(static_cast<int>(c.inner)) + "_" +
                                    std::to_string(c.around) + "x" + std::to_string(c.bend_rows) + "_noise_" +
                                    std::to_string(static_cast<int>(c.noise * 1000)) + "um_flags_" +
                                    std::to_string(c.flags);
                         });

}  // namespace

}  // namespace e2e_elbow_family_test
