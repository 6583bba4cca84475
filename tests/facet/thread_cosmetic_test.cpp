// Cosmetic-thread measurement on threaded rods and a tapped block: the squared
// axis, the radii, the sense, the chamfer line, and the groups it rejects.
#include <gtest/gtest.h>

#include <cmath>

#include "qel/facet/mesh/first_polyhedron.hpp"
#include "qel/facet/thread/cosmetic_thread.hpp"
#include "thread_solids.hpp"
#include "trace_capture.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_thread_cosmetic_test {

namespace {

constexpr double tol = 0.005;  // 0.05 mm

qel::facet::Polyhedron solid(const qel::test::ThreadOptions& o, double build_tol = tol) {
    const auto mesh = qel::test::threaded_mesh(o);
    return qel::facet::build_polyhedron(mesh.vertices, mesh.triangles, build_tol);
}

TEST(CosmeticThread, ChamferedM8RodIsOneExternalThread) {
    qel::test::ThreadOptions o;
    o.chamfer = 1.0;
    const auto model = solid(o);
    const auto threads = qel::facet::cosmetic_thread(model, tol);
    ASSERT_EQ(threads.size(), 1u);
    const auto& t = threads[0];
    const auto& r = t.record;
    EXPECT_EQ(std::abs(r.axis[2]), 1.0);
    EXPECT_EQ(r.axis[0], 0.0);
    EXPECT_EQ(r.axis[1], 0.0);
    EXPECT_NEAR(r.origin[0], 0, 0.001);
    EXPECT_NEAR(r.origin[1], 0, 0.001);
    EXPECT_NEAR(r.r_max, 0.4, 0.0005);
    EXPECT_NEAR(r.r_min, 0.33234, 0.0005);
    EXPECT_NEAR(std::abs(r.pitch), 0.125, 0.0001);
    EXPECT_FALSE(r.internal);
    ASSERT_EQ(t.chamfers.size(), 1u);
    EXPECT_NEAR(std::abs(t.chamfers[0].taper), 1, 0.02);
    // The chamfer line passes radius 0.4 (the crest) one chamfer size below the top.
    const double z_top = r.axis[2] > 0 ? 2.0 - r.origin[2] : r.origin[2] - 2.0;
    const double z_meet = (0.4 - t.chamfers[0].r) / t.chamfers[0].taper;
    EXPECT_NEAR(std::abs(z_meet - z_top), 0.1, 0.005);
    EXPECT_EQ(t.bins.size(), 96u);
    EXPECT_FALSE(t.nodes.empty());
    EXPECT_TRUE(std::is_sorted(t.nodes.begin(), t.nodes.end()));
    EXPECT_GT(r.z_max - r.z_min, 1.8);
}

TEST(CosmeticThread, TappedBlockIsInternal) {
    qel::test::ThreadOptions o;
    o.tapped = true;
    o.length = 10;
    const auto threads = qel::facet::cosmetic_thread(solid(o), tol);
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_TRUE(threads[0].record.internal);
    EXPECT_NEAR(threads[0].record.r_min, 0.33234, 0.0005);
    EXPECT_NEAR(threads[0].record.r_max, 0.4, 0.0005);
    EXPECT_TRUE(threads[0].chamfers.empty());
}

TEST(CosmeticThread, RejectsAPitchBeyondTheRadiusAndAShortThread) {
    qel::test::ThreadOptions thin;  // r 1.2 mm, pitch 1.25 mm, 0.3 mm deep
    thin.major_r = 1.2;
    thin.depth = 0.3;
    thin.length = 10;
    constexpr double fine = 0.001;  // the flats of so thin a rod stay narrow facets only at this tol
    std::size_t found = 1;
    const std::string text =
        qel::test::traced([&] { found = qel::facet::cosmetic_thread(solid(thin, fine), fine).size(); });
    EXPECT_EQ(found, 0u);
    EXPECT_NE(text.find("cosmetic reject: pitch 1.250 mm on r 1.200 mm"), std::string::npos) << text;

    qel::test::ThreadOptions short_rod;  // 1.4 pitches of thread
    short_rod.length = 1.75;
    short_rod.segments = 256;
    const std::string quiet =
        qel::test::traced([&] { found = qel::facet::cosmetic_thread(solid(short_rod), tol).size(); });
    EXPECT_EQ(found, 0u);
    EXPECT_NE(quiet.find("profile spread"), std::string::npos) << quiet;  // the thread itself fits
    EXPECT_EQ(quiet.find("cosmetic"), std::string::npos) << quiet;
}

TEST(CosmeticThread, BinRadiusReadsBetweenBinCentresCyclically) {
    std::vector<double> bins(96, 1.0);
    bins[0] = 3.0;
    const double p = 0.96;  // bin width 0.01
    EXPECT_DOUBLE_EQ(qel::facet::bin_radius_at(bins, p, 0.005), 3.0);
    EXPECT_DOUBLE_EQ(qel::facet::bin_radius_at(bins, p, 0.010), 2.0);
    EXPECT_DOUBLE_EQ(qel::facet::bin_radius_at(bins, p, 0.0), 2.0);   // halfway from bin 95
    EXPECT_DOUBLE_EQ(qel::facet::bin_radius_at(bins, p, -0.005), 1.0);  // read as phase 0.955
}

}  // namespace

}  // namespace facet_thread_cosmetic_test
