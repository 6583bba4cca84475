// The same part as binary and as ASCII STL: both layouts hold single-precision
// coordinates, and an ASCII text that spells those same floats converts to the
// same solid, byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "family_convert.hpp"
#include "family_meshes.hpp"
#include "mesh_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace e2e_stl_layout_test {

namespace {

struct ElbowCase {
    unsigned around;
    unsigned bend_rows;
    unsigned leg_rows;
    double noise;  // mm
};

TEST(StlLayouts, AsciiAndBinaryOfTheSameFloatsConvertAlike) {
    const ElbowCase cases[] = {{24, 8, 1, 0}, {32, 12, 1, 0.005}};
    for (const ElbowCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.around) + " x " + std::to_string(c.bend_rows));
        auto mesh = qel::test::elbow_mesh({}, c.around, c.bend_rows, c.leg_rows);
        if (c.noise > 0) qel::test::add_normal_noise(mesh, c.noise, 3);
        const auto tris = qel::test::stl_triangles(mesh, 1.0);
        const auto& core = qel::test::core();
        ASSERT_EQ(core.load(qel::test::binary_stl(tris, "part")), static_cast<std::int32_t>(tris.size()));
        const std::int32_t binary_faces = core.convert(0.05, 1.0, 0x2F);
        const std::string binary = core.step_text();
        ASSERT_EQ(core.load(qel::test::ascii_stl(tris, "part")), static_cast<std::int32_t>(tris.size()));
        EXPECT_EQ(core.convert(0.05, 1.0, 0x2F), binary_faces);
        EXPECT_EQ(core.step_text(), binary);
    }
}

}  // namespace

}  // namespace e2e_stl_layout_test
