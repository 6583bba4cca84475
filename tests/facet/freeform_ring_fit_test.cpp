// ring_fit: the smoothed least-squares grid that is periodic round a ring.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "qel/facet/freeform/ring_fit.hpp"
#include "qel/step/geometry.hpp"
#include "qel/step/surface_eval.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_freeform_ring_fit_test {

namespace {

using qel::facet::ring_fit;
using qel::facet::RingSample;

// The fitted value at (s, t) through a Pipe's offset grid (r 0).
double value_at(const std::vector<double>& grid, std::uint32_t nu, std::uint32_t nv, double s, double t) {
    qel::step::Pipe pipe;
    pipe.nu = nu;
    pipe.nv = nv;
    pipe.rho = grid;
    return qel::step::pipe_radius(pipe, 2 * std::numbers::pi * s, t);
}

TEST(RingFit, NoGridWithoutCounts) {
    const std::vector<RingSample> samples{{0.5, 0.5, 1.0}};
    EXPECT_TRUE(ring_fit(samples, 1, 0, 4).empty());
    EXPECT_TRUE(ring_fit(samples, 1, 8, 0).empty());
}

TEST(RingFit, RoundTubeGivesItsRadiusEverywhere) {
    // Samples of a round tube of radius 2: every control value is 2.
    std::vector<RingSample> samples;
    for (int i = 0; i < 40; ++i)
        for (int j = 0; j <= 10; ++j) samples.push_back({i / 40.0, j / 10.0, 2.0});
    for (const auto& [nu, nv] : std::vector<std::pair<std::size_t, std::size_t>>{{8, 4}, {16, 6}, {64, 12}}) {
        const std::vector<double> grid = ring_fit(samples, samples.size(), nu, nv);
        ASSERT_EQ(grid.size(), nu * nv);
        for (double g : grid) EXPECT_NEAR(g, 2.0, 1e-6) << nu << "x" << nv;
    }
}

TEST(RingFit, FollowsAWaveAcrossTheSeam) {
    // An oval section: 2 + 0.1 cos(2 pi s), sampled only away from the seam on
    // one side; the fit closes round the ring and matches on both sides of it.
    std::vector<RingSample> samples;
    auto f = [](double s) { return 2 + 0.1 * std::cos(2 * std::numbers::pi * s); };
    for (int i = 0; i < 64; ++i)
        for (int j = 0; j <= 8; ++j) samples.push_back({i / 64.0, j / 8.0, f(i / 64.0)});
    const std::size_t vertices = samples.size();
    const std::vector<double> grid = ring_fit(samples, vertices, 16, 4);
    for (double s : {0.0, 0.002, 0.25, 0.5, 0.75, 0.998})
        for (double t : {0.0, 0.5, 1.0}) EXPECT_NEAR(value_at(grid, 16, 4, s, t), f(s), 2e-4) << s << " " << t;
    EXPECT_NEAR(value_at(grid, 16, 4, 0.999, 0.5), value_at(grid, 16, 4, 0.001, 0.5), 1e-4);
}

TEST(RingFit, VertexSamplesWeighMore) {
    // Two conflicting values at one place: the leading (vertex) one wins.
    std::vector<RingSample> samples;
    for (int i = 0; i < 32; ++i)
        for (int j = 0; j <= 4; ++j) samples.push_back({i / 32.0, j / 4.0, 1.0});
    const std::size_t vertices = samples.size();
    for (int i = 0; i < 32; ++i)
        for (int j = 0; j <= 4; ++j) samples.push_back({i / 32.0, j / 4.0, 2.0});
    const std::vector<double> grid = ring_fit(samples, vertices, 8, 4);
    EXPECT_NEAR(value_at(grid, 8, 4, 0.3, 0.5), (100.0 + 2.0) / 101.0, 1e-6);
}

}  // namespace

}  // namespace facet_freeform_ring_fit_test
