#include <gtest/gtest.h>

#include "qel/facet/arcs/seam_runs.hpp"
#include "solid_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_arcs_seam_runs_test {

namespace {

using namespace qel::facet;
using qel::step::EdgeUse;
using qel::step::Loop;
// Inside a test body Run names the test's own member.
using SeamRun = qel::facet::SeamRun;

// Vertices 0..4 and straight edges e01 (0), e12 (1), e23 (2), e30 (3), e04 (4).
Polyhedron chain_model() {
    Polyhedron p;
    p.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {-1, -1, 0}};
    for (const auto& [a, b] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 1}, {1, 2}, {2, 3}, {3, 0}, {0, 4}})
        p.edges.push_back({a, b, qel::step::Line{}});
    return p;
}

void add(Polyhedron& p, Loop loop) {
    p.faces.push_back(qel::step::Face{qel::step::Plane{}, {std::move(loop)}, {}});
    p.tris.emplace_back();
}

std::vector<SeamRun> runs_of(const Polyhedron& p) {
    const EdgeFaces ef = edge_faces(p.faces);
    return collect_runs(p, ef, node_edges_of(p, ef));
}

TEST(ArcsSeamRuns, ALoopAllRoundOneNeighbourIsOneClosedRun) {
    Polyhedron p = chain_model();
    add(p, {{0, true}, {1, true}, {2, true}, {3, true}});
    add(p, {{3, false}, {2, false}, {1, false}, {0, false}});
    const auto runs = runs_of(p);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], (SeamRun{{{0, true}, {1, true}, {2, true}, {3, true}}, 0, 1, true}));
    EXPECT_EQ(runs[0].key(), 0u);
}

TEST(ArcsSeamRuns, ANodeOfThreeEdgesSplitsTheBorder) {
    // Face 0 borders face 1 along e30, e01, e12 and face 2 along e23; node 0
    // also carries e04, between faces 1 and 2.
    Polyhedron p = chain_model();
    add(p, {{0, true}, {1, true}, {2, true}, {3, true}});
    add(p, {{0, false}, {1, false}, {3, false}, {4, true}});
    add(p, {{2, false}, {4, false}});
    const auto runs = runs_of(p);
    const std::vector<SeamRun> want{
        {{{0, true}, {1, true}}, 0, 1, false},
        {{{2, true}}, 0, 2, false},
        {{{3, true}}, 0, 1, false},
        {{{4, true}}, 1, 2, false},
    };
    EXPECT_EQ(runs, want);
    // A curved edge or a seam of one face joins no run.
    p.edges[1].curve = qel::step::Circle{};
    p.faces[2]->loops = {{{2, false}, {4, false}, {4, true}}};
    const auto fewer = runs_of(p);
    ASSERT_EQ(fewer.size(), 3u);
    EXPECT_EQ(fewer[0].edges, (std::vector<EdgeUse>{{0, true}}));
}

TEST(ArcsSeamRuns, EveryCubeEdgeIsARunOfItsLowerFace) {
    const Polyhedron cube = qel::test::cube_polyhedron(1);
    const auto runs = runs_of(cube);
    ASSERT_EQ(runs.size(), 12u);
    for (const SeamRun& r : runs) {
        EXPECT_EQ(r.edges.size(), 1u);
        EXPECT_LT(r.face_a, r.face_b);
        EXPECT_FALSE(r.closed);
    }
    EXPECT_EQ(runs[0].face_a, 0u);
}

}  // namespace

}  // namespace facet_arcs_seam_runs_test
