// The late-pipes step on small tubes: seeds, candidate tubes, the lossy test
// and the pipe fit it hands a lossy tube to; the node deviation it measures with.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "chain_solids.hpp"
#include "journal_check.hpp"
#include "solid_builders.hpp"
#include "tube_solids.hpp"
#include "qel/core/fault.hpp"
#include "qel/facet/geometry/face_deviation.hpp"
#include "qel/facet/pipe/late_pipes.hpp"
#include "qel/facet/pipeline/driver.hpp"
#include "qel/facet/polyhedron_incidence.hpp"

namespace {

using namespace qel;
using facet::Id;
using step::Vec3;

constexpr double kTol = 0.01;

std::size_t live_pipes(const facet::Polyhedron& p) {
    std::size_t n = 0;
    for (const auto& f : p.faces)
        if (f && std::holds_alternative<step::Pipe>(f->surface)) ++n;
    return n;
}

// A tube bent along a smooth path, cut into cylinders through the ends of each
// band, comes out as pipe faces that keep the solid closed.
TEST(PipeFitLate, BentTubeBecomesPipes) {
    test::JournalCheck check;
    for (const bool bore : {false, true}) {
        const auto path = test::bent_path(61, 10);
        test::TubeSolid tube = test::tube_solid(path, 3, 24, test::even_cuts(path.size(), 3), bore);
        std::uint64_t pipes = 0;
        const std::string out = test::traced_stdout([&] { pipes = facet::late_pipes(tube.solid, kTol); });
        EXPECT_NE(out.find("lossy tube from " + std::to_string(tube.bands.front()) + ": {"), std::string::npos);
        EXPECT_GE(pipes, 1u) << bore;
        EXPECT_EQ(live_pipes(tube.solid), pipes);
        std::size_t kept = 0;
        for (Id b : tube.bands) kept += tube.solid.faces[b].has_value();
        EXPECT_LT(kept, tube.bands.size() / 4);
        EXPECT_TRUE(facet::bad_edges(tube.solid.faces).empty());
    }
}

// A straight tube on one exact cylinder per band has no seed: nothing changes
// and the pipeline still reports its count, 0.
TEST(PipeFitLate, ExactTubeHasNoSeed) {
    const auto path = test::straight_path({0, 0, 0}, {40, 3, 1}, 21);
    test::TubeSolid tube = test::tube_solid(path, 3, 24, test::even_cuts(path.size(), 5));
    facet::Polyhedron before = facet::clone_polyhedron(tube.solid);
    std::uint64_t pipes = 7;
    const std::string out = test::traced_stdout([&] { pipes = facet::late_pipes(tube.solid, kTol); });
    EXPECT_EQ(pipes, 0u);
    EXPECT_EQ(out.find("lossy tube"), std::string::npos);
    EXPECT_TRUE(test::same_solid(before, tube.solid));

    for (const std::uint8_t flags : {0x20, 0x60, 0x00}) {
        facet::Polyhedron empty;
        const std::string trace = test::traced_stdout([&] { facet::run_pipeline(empty, kTol, 1.0, flags); });
        EXPECT_EQ(trace.find("late pipes: 0\n") != std::string::npos, flags == 0x20) << int(flags);
    }
}

// A lossy cylinder alone forms a tube of one member: no pipe fit is tried.
TEST(PipeFitLate, SingleLossyMemberIsPassedOver) {
    const auto path = test::bent_path(21, 4);
    test::TubeSolid tube = test::tube_solid(path, 3, 24, {0, 20});
    facet::Polyhedron before = facet::clone_polyhedron(tube.solid);
    const std::string out = test::traced_stdout([&] { EXPECT_EQ(facet::late_pipes(tube.solid, kTol), 0u); });
    EXPECT_EQ(out.find("pipes:"), std::string::npos);
    EXPECT_TRUE(test::same_solid(before, tube.solid));
}

TEST(PipeFitLate, FaceNodesDeviation) {
    facet::Polyhedron p = test::cube_polyhedron(1.0);
    EXPECT_EQ(facet::face_nodes_deviation(p, 0), 0.0);
    step::HeightField half{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0.5}, {0, 1}, 4, 4, std::vector<double>(16, 0.0)};
    facet::face_mut(p, 0).surface = half;
    EXPECT_TRUE(std::isinf(facet::face_nodes_deviation(p, 0)));
    const Id bare = facet::add_face(p, step::Face{step::Plane{{0, 0, 5}, {0, 0, 1}}, {}, {}}, {});
    EXPECT_EQ(facet::face_nodes_deviation(p, bare), 0.0);
    facet::remove_face(p, bare);
    EXPECT_THROW(facet::face_nodes_deviation(p, bare), qel::InternalFault);
}

// The pipe dump never writes into a file it did not create, nor through a link.
TEST(PipeFitLate, DumpLeavesForeignFilesAlone) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("pipe_dump_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path existing = dir / "existing.txt", link = dir / "link.txt", fresh = dir / "fresh.json";
    { std::ofstream(existing) << "keep me"; }
    fs::create_symlink(existing, link);
    auto run_with = [&](const fs::path& target) {
        setenv("QF_PIPE_DUMP", target.c_str(), 1);
        const auto path = test::bent_path(41, 6);
        test::TubeSolid tube = test::tube_solid(path, 3, 24, test::even_cuts(path.size(), 4));
        facet::late_pipes(tube.solid, kTol);
        unsetenv("QF_PIPE_DUMP");
    };
    auto text_of = [](const fs::path& f) {
        std::ifstream in(f);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    run_with(existing);
    run_with(link);
    EXPECT_EQ(text_of(existing), "keep me");
    EXPECT_TRUE(fs::is_symlink(link));
    run_with(fresh);
    EXPECT_EQ(text_of(fresh).rfind("{\"q\":[[", 0), 0u);
    EXPECT_EQ(text_of(existing), "keep me");
    fs::remove_all(dir);
}

}  // namespace
