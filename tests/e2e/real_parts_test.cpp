// Small real CAD models of electronic components, meshed as a CAD "export
// STL" does and converted at the host's defaults: each reads back as closed
// solids whose face loops close and pass no vertex twice, with the mesh's
// volume. The models live beside the sample parts; a test is skipped where
// they or the OpenCASCADE programs are missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "../capi/core_api.hpp"
#include "step_check.hpp"

namespace e2e_real_parts_test {

namespace {

using qel::test::core;

constexpr const char* kModels = "/work/shared/realparts";
constexpr double default_tol_mm = 0.05;
constexpr double default_angle = 1.0;
constexpr std::uint32_t default_flags = 0x2F;

// The two tessellations of the models' README: linear deflection as a share
// of the bounding box's diagonal, angular deflection in radians.
struct Setting {
    const char* name;
    double linear;
    double angular;
};
constexpr Setting fine{"fine", 0.0005, 0.2};
constexpr Setting coarse{"coarse", 0.002, 0.5};

struct Case {
    const char* model;
    Setting setting;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.model << " " << c.setting.name; }

class RealParts : public testing::TestWithParam<Case> {};

TEST_P(RealParts, ReadBackAsClosedSolidsWithSoundLoopsAndTheMeshVolume) {
    const Case& c = GetParam();
    const std::string path = std::string(kModels) + "/" + c.model + ".step";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no model " << path;
    if (!qel::test::step_check_available() || !qel::test::step_mesh_available())
        GTEST_SKIP() << "no OpenCASCADE programs built";
    const qel::test::CadMesh mesh = qel::test::mesh_cad_model(path, c.setting.linear, c.setting.angular);
    ASSERT_TRUE(mesh.read) << mesh.output;
    ASSERT_GT(mesh.triangles, 0u);
    ASSERT_LT(mesh.triangles, 2000u) << "keep the test meshes small";
    ASSERT_EQ(mesh.unmeshed, 0u) << "the mesh has holes where the model has faces";
    ASSERT_EQ(core().load(mesh.stl), static_cast<std::int32_t>(mesh.triangles));
    ASSERT_GT(core().convert(default_tol_mm, default_angle, default_flags), 0);
    const qel::test::StepReport r = qel::test::step_check(core().step_text());
    ASSERT_TRUE(r.read) << r.output;
    EXPECT_EQ(r.solids, mesh.solids);
    EXPECT_TRUE(r.closed) << r.free_edges << " free edges";
    EXPECT_EQ(r.open_shells, 0);
    EXPECT_EQ(r.unclosed_loops, 0);
    EXPECT_EQ(r.pinched_loops, 0);
    EXPECT_TRUE(r.valid);
    for (const auto& [name, n] : r.faults) ADD_FAILURE() << name << " x" << n;
    // A coarse mesh cuts inside every curved face, so its volume can fall
    // more than a percent short of the model's: the solid fits either.
    if (r.valid) {
        const double off_mesh = std::abs(r.volume - mesh.mesh_volume) / mesh.mesh_volume;
        const double off_model = std::abs(r.volume - mesh.model_volume) / mesh.model_volume;
        EXPECT_LE(std::min(off_mesh, off_model), 0.01)
            << "volume " << r.volume << ", mesh " << mesh.mesh_volume << ", model " << mesh.model_volume;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Models, RealParts,
    testing::Values(
        // A flange with a flat whose hole (the body's circle) touches the flat
        // at one point: the flange's plane region meets itself there.
        Case{"LED_D5.0mm_Horizontal_O1.27mm_Z15.0mm", coarse},
        Case{"LED_D5.0mm_Horizontal_O1.27mm_Z3.0mm", coarse},
        Case{"Potentiometer_Bourns_3266X_Horizontal", coarse},
        // Pins with rounded tips whose curves on faces the read puts a period
        // apart: meshed only once mended, each tip a small disc in a round.
        Case{"Potentiometer_Bourns_3299P_Horizontal", coarse},
        // Planes and pins only.
        Case{"R_Box_L26.0mm_W5.0mm_P20.00mm", fine},
        Case{"Crystal_SMD_Abracon_ABM8G-4Pin_3.2x2.5mm", coarse},
        // A chip 1.6 mm long whose rounds and caps sit at the tolerance's
        // scale: their faces can be neither mended nor put back to facets at
        // the default tolerance.
        Case{"Fuse_0603_1608Metric", fine}, Case{"Fuse_0603_1608Metric", coarse},
        // A chip 0.4 mm long whose end caps stand 0.01 mm proud of its body,
        // their rounds meshed with few facets: the caps' sides must keep their
        // own planes.
        Case{"L_01005_0402Metric", coarse}));

}  // namespace

}  // namespace e2e_real_parts_test
