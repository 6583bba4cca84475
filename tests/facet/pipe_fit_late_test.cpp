// The late-pipes step on small tubes: seeds, candidate tubes, the lossy test
// and the pipe fit it hands a lossy tube to; the node deviation it measures with.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "chain_solids.hpp"
#include "journal_check.hpp"
#include "solid_builders.hpp"
#include "tube_solids.hpp"
#include "qel/core/fault.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/edge_sampling.hpp"
#include "qel/facet/geometry/face_deviation.hpp"
#include "qel/facet/pipe/late_pipes.hpp"
#include "qel/facet/pipeline/driver.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/polyhedron_split.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_pipe_fit_late_test {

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

// The border of the first band with its flat end as three arcs on a circle
// about `centre` and `axis`, as round finding leaves the rim of a cylinder
// that fits the tube loosely.
void arc_rim(facet::Polyhedron& p, Id cap, Id band, const Vec3& centre, Vec3 axis, double r) {
    step::Loop& cap_loop = p.faces[cap]->loops.at(0);
    const std::vector<Id> ring = facet::loop_nodes(p.edges, cap_loop);
    ASSERT_EQ(ring.size(), 24u);
    const Vec3 a = step::sub(p.vertices[ring[0]], centre), b = step::sub(p.vertices[ring[1]], centre);
    if (step::dot(step::cross(a, b), axis) < 0) axis = step::scale(axis, -1);
    auto arc = [&](Id from, Id to) {
        p.edges.push_back({static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to),
                           step::Arc{centre, axis, r, step::normalized(step::sub(p.vertices[from], centre)), 0}});
        p.edges.back() = facet::refit_arc_ends(p.vertices, p.edges.back());
        return static_cast<std::uint32_t>(p.edges.size() - 1);
    };
    const std::uint32_t e0 = arc(ring[0], ring[8]), e1 = arc(ring[8], ring[16]), e2 = arc(ring[16], ring[0]);
    cap_loop = {{e0, true}, {e1, true}, {e2, true}};
    for (step::Loop& loop : p.faces[band]->loops) {
        const std::vector<Id> nodes = facet::loop_nodes(p.edges, loop);
        if (std::find(nodes.begin(), nodes.end(), ring[0]) != nodes.end())
            loop = {{e2, false}, {e1, false}, {e0, false}};
    }
}

// A pipe that takes the place of the first band takes its rim too: the arcs
// on the flat end move to where the pipe crosses the end's plane, so they lie
// on both faces again.
TEST(PipeFitLate, RimArcsOnAFlatEndFollowThePipe) {
    test::JournalCheck check;
    const auto path = test::bent_path(61, 10);
    test::TubeSolid tube = test::tube_solid(path, 3, 24, test::even_cuts(path.size(), 3));
    const Vec3 n = std::get<step::Plane>(tube.solid.faces[tube.cap0]->surface).normal;
    const Vec3 side = step::normalized(step::cross(n, {0, 0, 1}));
    // The loose cylinder's circle: 3 tol off the tube's axis, tilted by 1 degree.
    const Vec3 centre = step::add(path.front(), step::scale(side, 3 * kTol));
    const Vec3 axis = step::normalized(step::add(n, step::scale(side, 0.01745)));
    arc_rim(tube.solid, tube.cap0, tube.bands.front(), centre, axis, 3);
    const std::size_t first = tube.solid.edges.size() - 3;
    ASSERT_TRUE(facet::bad_edges(tube.solid.faces).empty());
    EXPECT_GE(facet::late_pipes(tube.solid, kTol), 1u);
    ASSERT_FALSE(tube.solid.faces[tube.bands.front()].has_value());
    const facet::EdgeFaces uses = facet::edge_faces(tube.solid.faces);
    for (std::size_t e = first; e < first + 3; ++e) {
        ASSERT_TRUE(holds_alternative<step::Arc>(tube.solid.edges[e].curve));
        Id pipe_face = 0;
        for (const facet::FaceUse& u : facet::edge_uses(uses, e))
            if (u.face != tube.cap0) pipe_face = u.face;
        const step::Surface& pipe = tube.solid.faces[pipe_face]->surface;
        ASSERT_TRUE(std::holds_alternative<step::Pipe>(pipe));
        for (const Vec3& q : facet::sample_edge(tube.solid, e, 8)) {
            EXPECT_LE(facet::surface_distance(pipe, q).value_or(1), kTol);
            EXPECT_NEAR(step::dot(step::sub(q, path.front()), n), 0, 1e-9);
        }
    }
    EXPECT_TRUE(facet::bad_edges(tube.solid.faces).empty());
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

// A ring of cone bands parts the tube's cylinders into two runs; the tube goes
// on past those side faces, so the ring costs no extra pipe: one lossy tube
// holds the bands on both sides, and the cones go into its pipe.
TEST(PipeFitLate, TubeRunsOnPastARingOfSideFaces) {
    test::JournalCheck check;
    const auto path = test::bent_path(61, 10);
    const std::vector<std::size_t> cuts = test::even_cuts(path.size(), 3);
    const std::size_t ring = 11;
    for (const bool bore : {false, true}) {
        std::uint64_t pipes[2] = {0, 0};
        for (const bool cones : {false, true}) {
            const auto band = [&](std::size_t b) -> step::Surface {
                const Vec3 &a = path[cuts[b]], &c = path[cuts[b + 1]];
                const Vec3 axis = step::normalized(step::sub(c, a));
                if (cones && (b == ring || b == ring + 1)) return step::Cone{a, axis, 3, 0.01};
                return step::Cylinder{a, axis, 3};
            };
            test::TubeSolid tube = test::tube_solid(path, 3, 24, cuts, bore, band);
            const std::string out = test::traced_stdout([&] { pipes[cones] = facet::late_pipes(tube.solid, kTol); });
            EXPECT_EQ(live_pipes(tube.solid), pipes[cones]);
            EXPECT_TRUE(facet::bad_edges(tube.solid.faces).empty());
            if (!cones) continue;
            const auto at = [&](std::size_t b) { return std::to_string(tube.bands[b]); };
            const std::size_t line = out.find(", beside [" + at(ring + 1) + ", " + at(ring) + "]");
            ASSERT_NE(line, std::string::npos) << out;
            const std::string tube_line = out.substr(out.rfind("lossy tube", line), line);
            EXPECT_NE(tube_line.find(" " + at(ring - 1) + ","), std::string::npos) << tube_line;
            EXPECT_NE(tube_line.find(" " + at(ring + 2) + ","), std::string::npos) << tube_line;
            EXPECT_FALSE(tube.solid.faces[tube.bands[ring]].has_value());
            EXPECT_FALSE(tube.solid.faces[tube.bands[ring + 1]].has_value());
        }
        EXPECT_EQ(pipes[1], pipes[0]) << bore;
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

}  // namespace facet_pipe_fit_late_test
