// The rolling-ball pass on a disc whose top edge is rounded with radius 2: the
// seeds it passes over, the refusals it traces, and the centre-path dump files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "chain_solids.hpp"
#include "qel/facet/blends/ball_faces.hpp"
#include "qel/facet/blends/rolling_balls.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/rewrite/face_rewrite.hpp"
#include "round_solids.hpp"
#include "scoped_env.hpp"
#include "solid_builders.hpp"

namespace qel::facet::ball::facet_blends_rolling_balls_test {
namespace {

constexpr double kTol = 0.01;
constexpr unsigned kSegments = 24;

// Faces: 0 bottom, 1 the side cylinder (r 10, z 0..8), 2 the round (a torus of
// minor radius 2 about the circle r 8, z 8), 3 the top plane z 10. With
// `halves` the round's second half (segments 12..23) is face 4.
struct RoundedDisc {
    test::RevolvedMesh mesh;
    Polyhedron solid;
};
RoundedDisc rounded_disc(double seed_radius = 2, bool halves = false, double top_z = 10) {
    std::vector<step::Vec2> profile{{10, 0}};
    const auto arc = test::arc_profile(8, 8, 2, 0, 90, 4);
    profile.insert(profile.end(), arc.begin(), arc.end());
    RoundedDisc d{test::revolved_mesh(profile, kSegments), {}};
    Labels labels = test::row_labels(d.mesh, 0, {1, 2, 2, 2, 2}, 3);
    std::vector<step::Surface> surfaces{test::cap_plane(d.mesh, false), step::Cylinder{{0, 0, 0}, {0, 0, 1}, 10},
                                        step::Torus{{0, 0, 8}, {0, 0, 1}, 8, seed_radius},
                                        step::Plane{{0, 0, top_z}, {0, 0, 1}}};
    if (halves) {
        for (std::size_t row = 1; row < 5; ++row)
            for (unsigned s = kSegments / 2; s < kSegments; ++s) test::label_quad(d.mesh, labels, row, s, 4);
        surfaces.push_back(surfaces[2]);
    }
    d.solid = test::labelled_solid(d.mesh, labels, surfaces);
    return d;
}

using test::filleted_block;

TEST(RollingBallsTest, NoRoundFaceGivesNothingSilently) {
    Polyhedron p = test::cube_polyhedron(2);
    std::uint64_t made = 9;
    const std::string out = test::traced_stdout([&] { made = rolling_balls(p, kTol); });
    EXPECT_EQ(made, 0u);
    EXPECT_EQ(out, "");
}

// Each fixture is refused at its own step, with its own line, and leaves the
// solid as it was.
TEST(RollingBallsTest, RefusalsTraceAndLeaveTheSolid) {
    struct Case {
        const char* name;
        RoundedDisc disc;
        std::string line;
    };
    RoundedDisc moved = rounded_disc();
    // A vertex of the round's middle ring pushed 0.05 outwards: off the ball.
    const Id off = moved.mesh.ring_vertex(3, 5);
    moved.solid.vertices[off] = step::add(moved.solid.vertices[off], step::scale(step::Vec3{0.5, 0.5, 0.5}, 0.1));
    std::vector<Case> cases;
    cases.push_back({"alone", rounded_disc(), "rolling ball 2 (1|3) r 20.000: alone\n"});
    cases.push_back({"radius", rounded_disc(2.5), "rolling ball 2 (1|3): r 36.330 vs 25.000\n"});
    cases.push_back({"not between", rounded_disc(2, false, 20), "rolling ball 2 (1|3): not between\n"});
    cases.push_back({"seed off", std::move(moved), "rolling ball 2 (1|3) r 20.000: seed off "});
    // Centres one unit apart along x are too sparse to chain; no corner is found.
    cases.push_back({"sparse spine", {{}, filleted_block(false, 6)},
                     "rolling ball 2 (1|5) r 10.000: 4 faces, spine does not fit; 0 nodes at its corners\n"});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Polyhedron before = clone_polyhedron(c.disc.solid);
        std::uint64_t made = 9;
        const std::string out = test::traced_stdout([&] { made = rolling_balls(c.disc.solid, kTol); });
        EXPECT_EQ(made, 0u);
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        EXPECT_TRUE(test::same_solid(before, c.disc.solid));
    }
}

TEST(RollingBallsTest, SeedWithFewNodesOrSmallSidesIsPassedOver) {
    // The top plane no larger than the round: only one side qualifies.
    RoundedDisc d = rounded_disc();
    d.solid.tris[3].resize(2);
    const std::string out = test::traced_stdout([&] { EXPECT_EQ(rolling_balls(d.solid, kTol), 0u); });
    EXPECT_EQ(out, "");
}

class BallDumpTest : public testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("ball_dump_" + std::to_string(::getpid()) + "_" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        prefix = (dir / "p").string();
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Two fits of the two-face round as seed 12.
    void fit_twice() {
        test::ScopedEnv env("QF_BALL_DUMP", prefix.c_str());
        for (int i = 0; i < 2; ++i) {
            RoundedDisc d = rounded_disc(2, true);
            std::vector<step::Vec3> points;
            for (Id v : region_vertex_ids(d.solid, FaceSet{2})) points.push_back(d.solid.vertices[v]);
            const auto ball = find_ball(d.solid, 2, points, 2, 1, 3, kTol, false);
            ASSERT_TRUE(ball);
            EXPECT_NEAR(ball->frame.r, 2, 1e-9);
            PassState st;
            st.map = edge_faces(d.solid.faces);
            fit_pipe_sector(d.solid, *ball, FaceSet{2, 4}, Attempt{12, 1, 3, std::nullopt}, kTol, st);
        }
    }
    static std::string read(const std::filesystem::path& f) {
        std::ifstream in(f);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::filesystem::path dir;
    std::string prefix;
};

TEST_F(BallDumpTest, NumberedFilesInLineFormat) {
    fit_twice();
    const std::string first = read(dir / "p.12.0");
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first, read(dir / "p.12.1"));
    // x y z, the profile parameter (0 without an extruded side), the vertex id.
    std::istringstream line(first.substr(0, first.find('\n')));
    double x = 0, y = 0, z = 0, u = 1;
    Id v = 0;
    line >> x >> y >> z >> u >> v;
    EXPECT_NEAR(std::hypot(x, y), 8, 1e-6);
    EXPECT_NEAR(z, 8, 1e-6);
    EXPECT_EQ(u, 0);
    EXPECT_EQ(first.find('e'), std::string::npos);
}

TEST_F(BallDumpTest, TakenNamesAndLinksAreLeftAlone) {
    { std::ofstream(dir / "p.12.0") << "keep\n"; }
    { std::ofstream(dir / "target") << "target\n"; }
    std::filesystem::create_symlink(dir / "target", dir / "p.12.1");
    fit_twice();
    EXPECT_EQ(read(dir / "p.12.0"), "keep\n");
    EXPECT_EQ(read(dir / "target"), "target\n");
    EXPECT_FALSE(read(dir / "p.12.2").empty());
    EXPECT_FALSE(read(dir / "p.12.3").empty());
}

TEST(RollingBallsTest, RoundInPiecesBecomesOnePipeSector) {
    Polyhedron p = filleted_block();
    std::uint64_t made = 0;
    const std::string out = test::traced_stdout([&] { made = rolling_balls(p, kTol); });
    EXPECT_EQ(made, 1u);
    EXPECT_NE(out.find("rolling ball 2 (1|5) r 10.000: 4 faces -> one pipe sector\n"), std::string::npos) << out;
    for (Id f : {2, 3, 4, 9}) EXPECT_FALSE(p.faces[f]) << f;
    std::vector<Id> pipes;
    for (Id f = 0; f < p.faces.size(); ++f)
        if (p.faces[f] && std::holds_alternative<step::Pipe>(p.faces[f]->surface)) pipes.push_back(f);
    ASSERT_EQ(pipes.size(), 1u);
    EXPECT_NEAR(std::get<step::Pipe>(p.faces[pipes[0]]->surface).r, 1, 1e-9);
    // The nodes shared with a plate lie on the line where the ball touches it.
    const auto sector = face_nodes(p, pipes[0]);
    std::size_t on_plates = 0;
    for (Id plate : {Id{1}, Id{5}}) {
        if (!p.faces[plate]) continue;
        for (Id v : face_nodes(p, plate)) {
            if (std::find(sector.begin(), sector.end(), v) == sector.end()) continue;
            const step::Vec3& q = p.vertices[v];
            if (q[0] <= 1e-9 || q[0] >= 6 - 1e-9) continue;  // the corners with the end caps
            ++on_plates;
            EXPECT_NEAR(plate == 1 ? q[2] : q[1], 3, 1e-6);
        }
    }
    EXPECT_GT(on_plates, 0u);
}

// A face lying partly on the ball and partly on the plate z = 4 is split: its
// ball part joins the sector, its rest merges into the plate.
TEST(RollingBallsTest, MixedBorderFaceIsSplitAlongTheBall) {
    Polyhedron p = filleted_block(true);
    std::uint64_t made = 0;
    const std::string out = test::traced_stdout([&] { made = rolling_balls(p, kTol); });
    EXPECT_EQ(made, 1u);
    EXPECT_NE(out.find("rolling ball 2: face 10 split, its rest onto support 5 (Some("), std::string::npos) << out;
    EXPECT_FALSE(p.faces[5]);
    EXPECT_FALSE(p.faces[10]);
}

}  // namespace
}  // namespace qel::facet::ball
