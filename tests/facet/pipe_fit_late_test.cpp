// The late-pipes step on small tubes: seeds, candidate tubes, the lossy test,
// the orientation of the tube and the pipe fit it hands the tube to.
#include <gtest/gtest.h>

#include <cmath>

#include "chain_solids.hpp"
#include "journal_check.hpp"
#include "solid_builders.hpp"
#include "tube_solids.hpp"
#include "qel/facet/geometry/face_deviation.hpp"
#include "qel/facet/pipe/late_pipes.hpp"

namespace {

using namespace qel;
using facet::Id;
using step::Vec3;

TEST(PipeFitLate, BentTubeBecomesOnePipe) {
    test::JournalCheck check;
    const auto path = test::bent_path(61, 10);
    test::TubeSolid tube = test::tube_solid(path, 3, 24, test::even_cuts(path.size(), 3));
    std::uint64_t pipes = 0;
    const std::string out = test::traced_stdout([&] { pipes = facet::late_pipes(tube.solid, 0.01); });
    std::cout << out;
    EXPECT_EQ(pipes, 1u);
}

}  // namespace
