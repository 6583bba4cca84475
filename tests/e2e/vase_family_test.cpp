// Vases: revolutions of r(z) = a + b sin(pi z / period) meshed at several facet
// counts. Round finding covers the wavy wall with cones; a cone that grows
// over thin neighbouring facets must keep the radius that belongs to its new
// middle, or the wall ends up off the mesh and the solid comes out short.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "family_convert.hpp"
#include "family_meshes.hpp"
#include "mesh_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace e2e_vase_family_test {

namespace {

struct VaseCase {
    double height;  // mm, r(z) = 12 + 4 sin(pi z / 20)
    unsigned around;
    unsigned rows;
};

class VaseFamily : public testing::TestWithParam<VaseCase> {};

TEST_P(VaseFamily, WallStaysOnTheMeshWithinTolerance) {
    const VaseCase& c = GetParam();
    qel::test::VaseShape shape;
    shape.height = c.height;
    const std::string params =
        "h " + std::to_string(c.height) + ", " + std::to_string(c.around) + " x " + std::to_string(c.rows);
    const auto r = qel::test::convert_member(qel::test::stl_triangles(qel::test::vase_mesh(shape, c.around, c.rows), 1.0));
    const double ideal = qel::test::vase_volume(shape);
    qel::test::print_member(params, r, ideal);
    EXPECT_EQ(r.kinds.planes, 2u);
    // Every mesh corner within the tolerance of its face.
    EXPECT_LE(r.deviation, 0.05);
    if (std::isfinite(r.volume)) {
        EXPECT_TRUE(r.valid);
        EXPECT_NEAR(r.volume, ideal, 2e-3 * ideal);
    }
}

// The first two grow cones over thin facets at both ends of the wave.
INSTANTIATE_TEST_SUITE_P(Meshings, VaseFamily,
                         testing::Values(VaseCase{30, 48, 60}, VaseCase{40, 48, 80}, VaseCase{40, 64, 40},
                                         VaseCase{30, 48, 30}, VaseCase{20, 64, 24}),
                         [](const testing::TestParamInfo<VaseCase>& info) {
                             const VaseCase& c = info.param;
                             return "h" + std::to_string(static_cast<int>(c.height)) + "_" + std::to_string(c.around) +
                                    "x" + std::to_string(c.rows);
                         });

}  // namespace

}  // namespace e2e_vase_family_test
