// The thread operations end to end through the C interface: an M8x1.25 rod
// threaded over 10 mm and a short tapped block converted with helical threads
// (flags 0x3F), then read
// with thread_info, normalised with thread_norm and re-meshed with rethread,
// which refuses the tapped block. None of them changes the STEP text or the
// undo history.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "../capi/core_api.hpp"
#include "../capi/thread_api.hpp"
#include "host_library.hpp"
#include "mesh_builders.hpp"
#include "stl_builders.hpp"
#include "thread_solids.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace e2e_thread_operations_test {

namespace {

using qel::test::core;

constexpr double kTolMm = 0.05;
constexpr std::uint32_t kHelicalFlags = 0x3F;
constexpr double kPitchMm = 1.25;
// The rod at 32 facets a turn keeps its conversion to a few seconds; the
// tapped block, only asked whether it is internal, stays short.
constexpr double kRodLengthMm = 10.0;
constexpr unsigned kRodSegments = 32;
constexpr double kBlockLengthMm = 4.0;
constexpr unsigned kBlockSegments = 48;

const qel::test::ThreadApi& api() { return qel::test::thread_api(); }
std::string why() { return api().why(); }

struct Converted {
    std::optional<std::uint32_t> flank;  // an STL triangle on a thread flank
    std::optional<std::uint32_t> end;    // an STL triangle of the top end plane
    double volume_mm3 = 0;               // of the STL mesh
};

Converted convert(bool tapped) {
    qel::test::ThreadOptions o;
    o.tapped = tapped;
    o.length = tapped ? kBlockLengthMm : kRodLengthMm;
    o.segments = tapped ? kBlockSegments : kRodSegments;
    const auto tris = qel::test::stl_triangles(qel::test::threaded_mesh(o));
    EXPECT_EQ(core().load(qel::test::binary_stl(tris, "thread")), static_cast<std::int32_t>(tris.size()));
    EXPECT_GT(core().convert(kTolMm, 1.0, kHelicalFlags), 0);
    Converted c;
    c.volume_mm3 = qel::test::stl_volume(tris);
    const double minor = qel::test::thread_minor_r(o);
    for (std::uint32_t t = 0; t < tris.size(); ++t) {
        const auto& T = tris[t];
        const std::array<std::array<float, 3>, 3> v{T.p1, T.p2, T.p3};
        double r = 0, z = 0;
        for (const auto& q : v) {
            r += std::hypot(q[0], q[1]) / 3;
            z += q[2] / 3;
        }
        const qel::step::Vec3 a{v[1][0] - v[0][0], v[1][1] - v[0][1], v[1][2] - v[0][2]};
        const qel::step::Vec3 b{v[2][0] - v[0][0], v[2][1] - v[0][1], v[2][2] - v[0][2]};
        const qel::step::Vec3 n = qel::step::unit_or_same(qel::step::cross(a, b));
        const double nz = n[2];
        if (!c.end && std::abs(z - o.length) < 1e-4 && r < minor - 0.2) c.end = t;
        // A flank facet in the middle of the thread, half way up the profile.
        if (!c.flank && std::abs(nz) > 0.7 && std::abs(nz) < 0.95 && std::abs(z - o.length / 2) < 1.5 &&
            r > minor + 0.05 && r < o.major_r - 0.05 && api().thread_info(t) == 1)
            c.flank = t;
    }
    return c;
}

TEST(ThreadOperations, RodIsReadAndNormalised) {
    const Converted rod = convert(false);
    ASSERT_TRUE(rod.flank);
    ASSERT_TRUE(rod.end);
    const std::string step = core().step_text();
    const std::uint32_t history = core().undo_len();

    ASSERT_EQ(api().thread_info(*rod.flank), 1);
    const std::vector<double> info(api().nbs_ptr(), api().nbs_ptr() + 6);
    // Conversion models the flat crest and root as cylinders that border the
    // flank helicoids; the profile takes its flats from them, so its diameters
    // are the ISO major and basic minor diameters, not the flanks' sharp V.
    const double H = std::sqrt(3.0) / 2 * kPitchMm;
    EXPECT_NEAR(info[0], 8.0, 0.02);
    EXPECT_NEAR(info[1], 8.0 - 5 * H / 4, 0.02);
    EXPECT_NEAR(info[4], 60.0, 1.0);
    EXPECT_NEAR(std::abs(info[2]), kPitchMm, 0.01);
    EXPECT_EQ(info[3], 0.0);
    EXPECT_NEAR(info[5], kRodLengthMm, kPitchMm);
    EXPECT_EQ(api().thread_info(*rod.end), 0);
    EXPECT_EQ(std::vector<double>(api().nbs_ptr(), api().nbs_ptr() + 6), info);

    ASSERT_EQ(api().thread_norm(*rod.flank, 0, 8.0, kPitchMm), 0) << why();
    ASSERT_GT(api().moves_len(), 0u);
    std::uint32_t on_corner = 0;
    for (std::uint32_t i = 0; i < api().moves_len(); ++i) {
        const float* q = api().moves_pos() + 3 * i;
        const double r = std::hypot(q[0], q[1]);
        on_corner += std::abs(r - 4.0) < 1e-4 || std::abs(r - (4.0 - 0.5412658773652741 * kPitchMm)) < 1e-4;
    }
    EXPECT_GT(on_corner, 0u);
    // 2.9 % off the measured pitch is accepted, 3.1 % is not.
    const double measured = std::abs(info[2]);
    EXPECT_EQ(api().thread_norm(*rod.flank, 0, 8.0, measured * 1.029), 0);
    EXPECT_EQ(api().thread_norm(*rod.flank, 0, 8.0, measured * 1.031), 1);
    EXPECT_EQ(why(), "the pitch differs too much");
    EXPECT_EQ(api().thread_norm(*rod.flank, 0, kPitchMm, kPitchMm), 1);
    EXPECT_EQ(why(), "no such thread");

    // rethread re-meshes both ends into a closed mesh of the rod's volume, the
    // same way each time, and leaves moves_len as thread_norm wrote it.
    const std::uint32_t moves = api().moves_len();
    const std::int32_t n = api().rethread(*rod.flank);
    ASSERT_GT(n, 0) << why();
    const std::vector<float> first(api().moves_pos(), api().moves_pos() + 9 * std::size_t(n));
    double volume = 0;
    for (std::int32_t t = 0; t < n; ++t) {
        const float* c = first.data() + 9 * t;
        const qel::step::Vec3 a{c[0], c[1], c[2]}, b{c[3], c[4], c[5]}, d{c[6], c[7], c[8]};
        volume += qel::step::dot(a, qel::step::cross(b, d)) / 6;
    }
    EXPECT_NEAR(volume / rod.volume_mm3, 1.0, 0.005);
    EXPECT_EQ(api().moves_len(), moves);
    EXPECT_EQ(api().rethread(*rod.flank), n);
    EXPECT_EQ(std::vector<float>(api().moves_pos(), api().moves_pos() + first.size()), first);

    EXPECT_EQ(core().step_text(), step);
    EXPECT_EQ(core().undo_len(), history);
}

TEST(ThreadOperations, TappedBlockIsInternalAndNotRethreaded) {
    const Converted block = convert(true);
    ASSERT_TRUE(block.flank);
    ASSERT_EQ(api().thread_info(*block.flank), 1);
    EXPECT_EQ(api().nbs_ptr()[3], 1.0);
    EXPECT_EQ(api().rethread(*block.flank), 0);
    EXPECT_EQ(why(), "internal threads are not rebuilt yet");
}

}  // namespace

}  // namespace e2e_thread_operations_test
