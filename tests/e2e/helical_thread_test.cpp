// Helical threads end to end through the C interface (flags 0x3F): a chamfered
// M8x1.25 rod comes out with Helicoid flanks (written as B-spline surfaces),
// crest and root on cylinders and the chamfer on a cone, as one valid closed
// solid, the same for 1 and 8 worker threads; a rod whose thread runs out at
// its top gets its ramp there.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../capi/core_api.hpp"
#include "mesh_builders.hpp"
#include "scoped_env.hpp"
#include "step_check.hpp"
#include "stl_builders.hpp"
#include "thread_solids.hpp"
#include "trace_capture.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace e2e_helical_thread_test {

namespace {

using qel::test::core;

constexpr double tol_mm = 0.05;
constexpr std::uint32_t helical_flags = 0x3F;
constexpr std::uint8_t helicoid_class = 7;

struct Converted {
    std::string step;
    std::vector<std::uint8_t> kinds;  // class byte per STL triangle
};

Converted convert(const std::vector<qel::stl::StlTriangle>& tris) {
    EXPECT_EQ(core().load(qel::test::binary_stl(tris, "thread")), static_cast<std::int32_t>(tris.size()));
    EXPECT_GT(core().convert(tol_mm, 1.0, helical_flags), 0);
    const std::uint8_t* k = core().tri_kinds_ptr();
    return {core().step_text(), std::vector<std::uint8_t>(k, k + tris.size())};
}

std::size_t count_of(const std::string& text, const std::string& word) {
    std::size_t n = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

// A chamfered M8x1.25 rod, kept short for the conversion's sake.
qel::test::ThreadOptions chamfered_rod(double length) {
    qel::test::ThreadOptions o;
    o.chamfer = 1.0;
    o.length = length;
    o.segments = 48;
    return o;
}

TEST(HelicalThreads, ChamferedRodGetsHelicoidFlanksCylindersAndACone) {
    const qel::test::ThreadOptions o = chamfered_rod(6.0);
    const auto tris = qel::test::stl_triangles(qel::test::threaded_mesh(o));
    Converted one, eight;
    {
        const qel::test::ScopedEnv env("QF_THREADS", "1");
        one = convert(tris);
    }
    {
        const qel::test::ScopedEnv env("QF_THREADS", "8");
        eight = convert(tris);
    }
    EXPECT_EQ(one.step, eight.step);
    EXPECT_EQ(one.kinds, eight.kinds);

    EXPECT_GE(count_of(one.step, "B_SPLINE_SURFACE_WITH_KNOTS("), 2u);  // the two flanks
    EXPECT_GE(count_of(one.step, "CYLINDRICAL_SURFACE("), 2u);          // crest and root
    EXPECT_GE(count_of(one.step, "CONICAL_SURFACE("), 1u);              // the chamfer

    // Triangles whose centroid lies between crest and root, below the chamfer,
    // are flank triangles.
    const double crest = o.major_r, root = qel::test::thread_minor_r(o);
    std::size_t flank = 0, helicoid = 0;
    for (std::size_t i = 0; i < tris.size(); ++i) {
        const auto& t = tris[i];
        const double x = (t.p1[0] + t.p2[0] + t.p3[0]) / 3, y = (t.p1[1] + t.p2[1] + t.p3[1]) / 3;
        const double z = (t.p1[2] + t.p2[2] + t.p3[2]) / 3, r = std::hypot(x, y);
        const bool inside = r > root + 0.1 && r < crest - 0.1 && z < o.length - o.chamfer - o.pitch;
        if (!inside) continue;
        ++flank;
        helicoid += one.kinds[i] == helicoid_class;
    }
    ASSERT_GT(flank, 100u);
    EXPECT_GE(helicoid, flank * 9 / 10) << helicoid << " of " << flank;

    if (!qel::test::step_check_available()) GTEST_SKIP() << "no STEP reader";
    const auto report = qel::test::read_back_solid(one.step);
    const double volume = qel::test::stl_volume(tris);
    EXPECT_NEAR(report.volume, volume, 0.001 * volume);
}

// Four turns: a one-triangle bit beside the chamfer cone must not be joined to
// a small helicoid piece whose boundary then folds over itself in (u, v), which
// OpenCASCADE reads as a face split in two and a badly oriented shell.
TEST(HelicalThreads, ShortChamferedRodReadsBackValid) {
    const auto tris = qel::test::stl_triangles(qel::test::threaded_mesh(chamfered_rod(5.0)));
    const Converted one = convert(tris);
    EXPECT_GE(count_of(one.step, "B_SPLINE_SURFACE_WITH_KNOTS("), 2u);
    if (!qel::test::step_check_available()) GTEST_SKIP() << "no STEP reader";
    qel::test::read_back_solid(one.step);  // valid and closed
}

// The thread runs out over the rod's last half turn: the profile rises
// linearly until the root reaches the crest radius at the top.
TEST(HelicalThreads, RodEndingInARunOutGetsItsRamp) {
    qel::test::ThreadOptions o;
    o.length = 4.0;
    o.segments = 48;
    o.runout = o.pitch / 2;
    const auto tris = qel::test::stl_triangles(qel::test::threaded_mesh(o));
    Converted one;
    const std::string text = qel::test::traced([&] { one = convert(tris); });
    EXPECT_EQ(qel::test::count_of(text, "  run-out top: "), 1u) << text;
    EXPECT_NE(text.find(" mm, ok\n"), std::string::npos) << text;
    // Crest, root and flanks are helicoids below the ramp and on it.
    EXPECT_GE(count_of(one.step, "B_SPLINE_SURFACE_WITH_KNOTS("), 8u);
    if (!qel::test::step_check_available()) GTEST_SKIP() << "no STEP reader";
    const auto report = qel::test::read_back_solid(one.step);
    // The exact faces lie between the mesh, whose facets are chords 0.3 %
    // inside, and the exact rod (the same profile at 32 times the facets).
    const double mesh = qel::test::stl_volume(tris);
    qel::test::ThreadOptions fine = o;
    fine.segments *= 32;
    const double exact = qel::test::stl_volume(qel::test::stl_triangles(qel::test::threaded_mesh(fine)));
    EXPECT_GT(report.volume, 0.999 * mesh);
    EXPECT_LT(report.volume, 1.001 * exact);
}

}  // namespace

}  // namespace e2e_helical_thread_test
