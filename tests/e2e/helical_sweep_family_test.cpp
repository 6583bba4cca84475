// Helical sweeps: a profile swept along its axis while it turns, as a twisted
// bar or a rod whose section circle sits off the axis. No analytic surface
// carries the wall; whatever the steps make of it, the solid written must be
// sound: every face a proper region of its surface as a reader lays its
// border onto it. The table printed gives faces by type, the deviation from
// the mesh and the volume against the mesh's own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "../capi/thread_api.hpp"
#include "family_convert.hpp"
#include "family_meshes.hpp"
#include "force_solids.hpp"
#include "mesh_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace e2e_helical_sweep_family_test {

namespace {

struct SweepCase {
    const char* name;
    bool ellipse;     // an ellipse of half axes 6 and 4 about the axis, else a circle of radius 5 off it by `offset`
    double offset;    // mm
    double pitch;     // mm per turn
    double length;    // mm
    unsigned around;  // corners of the profile
    unsigned rows;
    double noise;     // mm, Gaussian on every coordinate
};

class HelicalSweepFamily : public testing::TestWithParam<SweepCase> {};

TEST_P(HelicalSweepFamily, ConvertsIntoASoundSolid) {
    const SweepCase& c = GetParam();
    const auto outline =
        c.ellipse ? qel::test::ellipse_outline(c.around, 6, 4) : qel::test::offset_circle_outline(c.around, 5, c.offset);
    auto mesh = qel::test::twisted_mesh(outline, c.length, c.pitch, c.rows);
    if (c.noise > 0) qel::test::add_coordinate_noise(mesh, c.noise, 71);
    const auto r = qel::test::convert_member(qel::test::stl_triangles(mesh, 1.0));
    // The mesh's own volume: its slices turn by up to a profile corner per row,
    // so its quads cut in a little from the outline's area times the length.
    const double ideal = qel::test::mesh_volume(mesh.vertices, mesh.triangles);
    qel::test::print_member(c.name, r, ideal);
    ASSERT_GT(r.faces, 0);
    EXPECT_GE(r.kinds.planes, 2u);  // the two ends at least
    if (std::isfinite(r.volume)) {
        EXPECT_TRUE(r.valid);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sweeps, HelicalSweepFamily,
    // The slices turn by at most one profile corner per row.
    testing::Values(SweepCase{"rod_p3", false, 0.6, 3, 3, 24, 24, 0}, SweepCase{"rod_p4", false, 1.0, 4, 4, 24, 24, 0},
                    SweepCase{"rod_p3_noisy", false, 0.6, 3, 3, 24, 24, 0.01},
                    SweepCase{"bar_p6_noisy", true, 0, 6, 3, 24, 12, 0.01}),
    [](const testing::TestParamInfo<SweepCase>& info) { return std::string(info.param.name); });

// With helical threads on, the rod's wall is a thread whose crest and root
// are rounded over: its profile's segments only approximate one smooth wave,
// so the wall becomes two Helicoid strips (B-spline surfaces in STEP), each
// over half the profile and every turn, not a face per flank and a cylinder
// per crest and root turn.
TEST(HelicalSweepThread, RoundedRodWallBecomesTwoHelicoidStrips) {
    for (const double noise : {0.0, 0.005}) {
        SCOPED_TRACE(noise);
        // Three turns, 20 rows per turn: rows not in step with the 32 corners, so
        // no screw motion but the sweep's own maps the mesh onto itself.
        auto mesh = qel::test::twisted_mesh(qel::test::offset_circle_outline(32, 5, 0.6), 9, 3, 60);
        if (noise > 0) qel::test::add_coordinate_noise(mesh, noise, 71);
        const auto tris = qel::test::stl_triangles(mesh, 1.0);
        const auto r = qel::test::convert_member(tris, 0x3F);
        qel::test::print_member("rod_p3_thread", r, qel::test::mesh_volume(mesh.vertices, mesh.triangles));
        EXPECT_EQ(r.kinds.planes, 2u);
        EXPECT_EQ(r.kinds.cylinders, 0u);
        EXPECT_EQ(r.kinds.others, 2u);
        EXPECT_EQ(r.faces, 4);
        if (std::isfinite(r.volume)) {
            EXPECT_TRUE(r.valid);
        }
        // The host's thread query still finds the thread on the strips.
        bool found = false;
        for (std::uint32_t t = 0; t < tris.size() && !found; ++t) found = qel::test::thread_api().thread_info(t) == 1;
        EXPECT_TRUE(found);
    }
}

}  // namespace

}  // namespace e2e_helical_sweep_family_test
