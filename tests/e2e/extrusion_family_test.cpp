// Extruded profiles (a lobed cam and an ellipse) meshed at several facet counts
// and given noise well below the tolerance on every coordinate: each converts into its two
// caps and one extruded side, however the noise lifts the rims of the caps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "family_convert.hpp"
#include "family_meshes.hpp"
#include "mesh_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace e2e_extrusion_family_test {

namespace {

struct ExtrusionCase {
    const char* profile;
    unsigned points;
    double noise;  // mm
};

class ExtrusionFamily : public testing::TestWithParam<ExtrusionCase> {};

TEST_P(ExtrusionFamily, NoisyExtrusionsKeepTheirExtrudedSide) {
    const ExtrusionCase& c = GetParam();
    const double height = 15;
    const std::string params =
        std::string(c.profile) + ", " + std::to_string(c.points) + " points, noise " + std::to_string(c.noise);
    const std::vector<qel::step::Vec2> outline = std::string(c.profile) == "cam" ? qel::test::cam_outline(c.points)
                                                                                : qel::test::ellipse_outline(c.points);
    auto mesh = qel::test::extruded_mesh(outline, height);
    if (c.noise > 0) qel::test::add_coordinate_noise(mesh, c.noise, 11);
    const auto r = qel::test::convert_member(qel::test::stl_triangles(mesh, 1.0));
    const double ideal = qel::test::outline_area(outline) * height;
    qel::test::print_member(params, r, ideal);
    EXPECT_EQ(r.kinds.planes, 2u);
    EXPECT_EQ(r.faces, 3);
    EXPECT_LE(r.deviation, 0.05 + 4 * c.noise);
}

// With noise the caps' rims spread over more than the tolerance in height.
INSTANTIATE_TEST_SUITE_P(Meshings, ExtrusionFamily,
                         testing::Values(ExtrusionCase{"cam", 96, 0}, ExtrusionCase{"cam", 96, 0.005},
                                         ExtrusionCase{"cam", 96, 0.01}, ExtrusionCase{"cam", 64, 0.01},
                                         ExtrusionCase{"cam", 128, 0.005}, ExtrusionCase{"ellipse", 96, 0},
                                         ExtrusionCase{"ellipse", 96, 0.005}),
                         [](const testing::TestParamInfo<ExtrusionCase>& info) {
                             const ExtrusionCase& c = info.param;
                             return std::string(c.profile) + "_" + std::to_string(c.points) + "_noise_" +
                                    std::to_string(static_cast<int>(c.noise * 1000)) + "um";
                         });

}  // namespace

}  // namespace e2e_extrusion_family_test
