// Noisy copies of small sample-like parts, as a scanner gives them: each
// converts into one valid closed solid whose face loops close and pass no
// vertex twice, at the default tolerance and at a tolerance equal to the noise.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "../capi/core_api.hpp"
#include "mesh_builders.hpp"
#include "noisy_meshes.hpp"
#include "step_check.hpp"
#include "stl_builders.hpp"

namespace e2e_noisy_copies_test {

namespace {

using qel::test::core;
using qel::test::PlainMesh;

constexpr double default_tol_mm = 0.05;
constexpr double angle = 1.0;
constexpr std::uint32_t default_flags = 0x2F;
enum class Part { stepped_shaft, rounded_box, torus_ring };

PlainMesh part_mesh(Part part) {
    switch (part) {
        case Part::stepped_shaft: return qel::test::stepped_shaft_mesh();
        case Part::rounded_box: return qel::test::rounded_box_mesh();
        case Part::torus_ring: return qel::test::torus_ring_mesh();
    }
    return {};
}

// One part at one noise level (mm), each copy seeded by its case.
class NoisyCopies : public testing::TestWithParam<std::tuple<Part, double>> {};

TEST_P(NoisyCopies, ConvertIntoSoundSolidsAtTheDefaultToleranceAndAtTheNoise) {
    if (!qel::test::step_check_available()) GTEST_SKIP() << "no STEP reader built";
    const auto [part, sigma] = GetParam();
    const PlainMesh mesh = part_mesh(part);
    // Internal units are a tenth of the host's millimetre: noise in mm / 10.
    const std::uint32_t seed = 1 + static_cast<std::uint32_t>(part) * 3 + static_cast<std::uint32_t>(sigma * 100);
    const PlainMesh copy = qel::test::noisy_copy(mesh, sigma / 10, seed);
    const auto tris = qel::test::stl_triangles(copy.vertices, copy.triangles);
    for (const double tol : {default_tol_mm, sigma}) {
        SCOPED_TRACE(mesh.name + ", noise " + std::to_string(sigma) + " mm, tol " + std::to_string(tol));
        ASSERT_EQ(core().load(qel::test::binary_stl(tris, "part")), static_cast<std::int32_t>(tris.size()));
        ASSERT_GT(core().convert(tol, angle, default_flags), 0);
        qel::test::read_back_solid(core().step_text());
    }
}

INSTANTIATE_TEST_SUITE_P(Parts, NoisyCopies,
                         testing::Combine(testing::Values(Part::stepped_shaft, Part::rounded_box, Part::torus_ring),
                                          testing::Values(0.01, 0.1, 0.5)));

// A dome at the finest noise keeps its analytic faces, each sound. Seed 1: the
// half ball's frame comes from the noisy rim and lies a hair off the axis the
// text snaps it to, and a pole placed from that frame left the ball's loop open
// there. Seed 35: a cap near the pole becomes a face of its own, and the ball
// is a band between the rim and the cap's edge, whose frame from the loops'
// mean lay across the axis; the seam ran to a pole on the band and across it.
TEST(NoisyDome, BallFacesAreSeamedRoundTheAxisTheirLoopsGoRound) {
    if (!qel::test::step_check_available()) GTEST_SKIP() << "no STEP reader built";
    for (const std::uint32_t seed : {1u, 35u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const PlainMesh copy = qel::test::noisy_copy(qel::test::dome_mesh(), 0.01 / 10, seed);
        const auto tris = qel::test::stl_triangles(copy.vertices, copy.triangles);
        ASSERT_EQ(core().load(qel::test::binary_stl(tris, "dome")), static_cast<std::int32_t>(tris.size()));
        ASSERT_GT(core().convert(default_tol_mm, angle, default_flags), 0);
        const qel::test::StepReport r = qel::test::read_back_solid(core().step_text());
        EXPECT_LE(r.faces, 4) << r.output;  // base, cylinder, ball and at most a cap
    }
}

// A dome at 0.5 mm noise, converted at a tolerance equal to the noise; each
// seed shows one fault the noise makes.
// - Seed 9: the noise folds the thin triangles round the pole of the ball; a
//   plane face laid over them crosses itself in its plane, and their sides are
//   shorter than the tolerance, too short to be put back as facets. The
//   conversion is made again at a finer tolerance, even though that puts more
//   faces back to facets than the first run did.
// - Seed 23: a noisy vertex beside the apex of a small cone fitted to a few
//   facets lies past the apex, on the cone's other nappe. The reader's curves
//   swing half a turn round there and the loop does not close on the cone; the
//   face goes back to facets.
// - Seed 2: a free-form face on the wavy field the noise leaves over the ball;
//   laid onto its field by nearest points, as the reader lays it, its border
//   jumps across a wave and crosses itself, though seen straight down the
//   field it does not. The face goes back to facets.
TEST(NoisyDome, FaultsOfTheCoarsestNoiseLeaveASoundSolid) {
    if (!qel::test::step_check_available()) GTEST_SKIP() << "no STEP reader built";
    constexpr double sigma = 0.5;  // mm, also the tolerance
    for (const std::uint32_t seed : {9u, 23u, 2u}) {
        SCOPED_TRACE(seed);
        const PlainMesh copy = qel::test::noisy_copy(qel::test::dome_mesh(), sigma / 10, seed);
        const auto tris = qel::test::stl_triangles(copy.vertices, copy.triangles);
        ASSERT_EQ(core().load(qel::test::binary_stl(tris, "dome")), static_cast<std::int32_t>(tris.size()));
        ASSERT_GT(core().convert(sigma, angle, default_flags), 0);
        qel::test::read_back_solid(core().step_text());
    }
}

// A dome at 0.1 mm noise, converted at a tolerance equal to the noise. A torus
// fitted beside the pole of the ball, its tube crossing its axis, had a point
// of its border nearer the torus's second sheet (the tube across the axis)
// than its own; the reader laid it there, half a turn round, and the face's
// curves crossed. The face goes back to facets.
TEST(NoisyDome, TorusBorderNearItsSecondSheetFallsBackToFacets) {
    if (!qel::test::step_check_available()) GTEST_SKIP() << "no STEP reader built";
    constexpr double sigma = 0.1;  // mm, also the tolerance
    const PlainMesh copy = qel::test::noisy_copy(qel::test::dome_mesh(), sigma / 10, 15);
    const auto tris = qel::test::stl_triangles(copy.vertices, copy.triangles);
    ASSERT_EQ(core().load(qel::test::binary_stl(tris, "dome")), static_cast<std::int32_t>(tris.size()));
    ASSERT_GT(core().convert(sigma, angle, default_flags), 0);
    qel::test::read_back_solid(core().step_text());
}

}  // namespace

}  // namespace e2e_noisy_copies_test
