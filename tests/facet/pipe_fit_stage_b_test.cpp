// The pipe fit as stage B calls it: the entry screens and the tube groups.
#include <gtest/gtest.h>

#include "chain_solids.hpp"
#include "solid_builders.hpp"
#include "tube_solids.hpp"
#include "qel/facet/pipe/pipe_fit.hpp"
#include "qel/facet/pipe/tube_groups.hpp"
#include "qel/facet/polyhedron_incidence.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_pipe_fit_stage_b_test {

namespace {

using namespace qel;
using facet::Id;

std::vector<facet::TubePiece> band_pieces(const test::TubeSolid& tube, std::size_t count) {
    std::vector<facet::TubePiece> pieces;
    for (std::size_t i = 0; i < count; ++i)
        pieces.push_back({{tube.bands[i]}, tube.solid.faces[tube.bands[i]]->surface});
    return pieces;
}

// Fewer than 6 pieces: only the entry line; 6 cylinders (no bent tori): the
// group is dropped silently. The model is unchanged either way.
TEST(PipeFitStageB, ScreensLeaveTheModelAlone) {
    const auto path = test::bent_path(41, 6);
    test::TubeSolid tube = test::tube_solid(path, 3, 24, test::even_cuts(path.size(), 4));
    const facet::Polyhedron before = facet::clone_polyhedron(tube.solid);
    for (const std::size_t n : {5u, 8u}) {
        facet::PipeFitResult result;
        const std::string out =
            test::traced_stdout([&] { result = facet::fit_pipe(tube.solid, band_pieces(tube, n), 0.01); });
        EXPECT_EQ(out, "pipes: " + std::to_string(n) + " tube pieces\n");
        EXPECT_EQ(result.pipes, 0u);
        EXPECT_TRUE(result.replaced.empty());
        EXPECT_TRUE(test::same_solid(before, tube.solid));
    }
}

// A neighbour piece joins the group when its radius is within 15 % of the
// seed's; beyond that neither as a piece nor as a between face.
TEST(PipeFitStageB, GroupTakesPiecesWithinFifteenPercent) {
    const auto path = test::straight_path({0, 0, 0}, {30, 0, 0}, 4);
    for (const auto& [r1, joins] : {std::pair{2.3, true}, std::pair{2.302, false}}) {
        test::TubeSolid tube = test::tube_solid(path, 3, 24, {0, 1, 2, 3});
        std::vector<facet::TubePiece> pieces = band_pieces(tube, 3);
        for (auto& piece : pieces) std::get<step::Cylinder>(piece.surface).r = 2;
        std::get<step::Cylinder>(pieces[1].surface).r = r1;
        const facet::EdgeFaces ef = facet::edge_faces(tube.solid.faces);
        std::set<std::size_t> used;
        const facet::TubeGroup g =
            facet::form_tube_group(tube.solid, ef, pieces, facet::face_to_piece(pieces), used, 0);
        EXPECT_EQ(g.pieces.size(), joins ? 3u : 1u) << r1;
        EXPECT_EQ(g.faces.size(), joins ? 3u : 1u) << r1;
        EXPECT_EQ(used, g.pieces);
    }
}

// The circle through three path centres as a torus of tube radius r.
step::Torus torus_through(const step::Vec3& p0, const step::Vec3& p1, const step::Vec3& p2, double r) {
    using namespace qel::step;
    const Vec3 a = sub(p1, p0), b = sub(p2, p0), n = cross(a, b);
    const Vec3 c = add(p0, scale(add(scale(cross(b, n), dot(a, a)), scale(cross(n, a), dot(b, b))), 0.5 / dot(n, n)));
    return {c, normalized(n), norm(sub(p0, c)), r};
}

// A bent tube of torus bands with cone bands between them: the group goes on to
// the spine search only when it holds at least as many between faces as piece
// faces; otherwise it is rounds, and the model is left alone.
TEST(PipeFitStageB, GroupWithFewerBetweenFacesThanPieceFacesIsRounds) {
    const auto path = test::bent_path(41, 6);
    for (const std::size_t bands : {19u, 20u}) {
        std::vector<std::size_t> cuts;
        for (std::size_t i = 0; i < bands; ++i) cuts.push_back(2 * i);
        cuts.push_back(path.size() - 1);
        const auto surface = [&](std::size_t b) -> step::Surface {
            const std::size_t s0 = cuts[b], s1 = cuts[b + 1];
            if (b % 2) return step::Cone{path[s0], step::normalized(step::sub(path[s1], path[s0])), 3, 0.01};
            return torus_through(path[s0], path[(s0 + s1) / 2], path[s1], 3);
        };
        test::TubeSolid tube = test::tube_solid(path, 3, 24, cuts, false, surface);
        std::vector<facet::TubePiece> pieces;
        for (std::size_t b = 0; b < bands; b += 2)
            pieces.push_back({{tube.bands[b]}, tube.solid.faces[tube.bands[b]]->surface});
        const facet::Polyhedron before = facet::clone_polyhedron(tube.solid);
        const std::string out = test::traced_stdout([&] { facet::fit_pipe(tube.solid, pieces, 0.01); });
        const std::string rounds = "pipe: 10 pieces (10 facets) + 9 between: rounds, not a pipe\n";
        EXPECT_EQ(out.find(rounds) != std::string::npos, bands == 19) << out;
        EXPECT_EQ(out.find("between: rounds") != std::string::npos, bands == 19) << out;
        EXPECT_EQ(out.find("pipe fit: k ") != std::string::npos, bands == 20) << out;
        if (bands == 19) {
            EXPECT_TRUE(test::same_solid(before, tube.solid));
        }
    }
}

// A group needs six tori: with five among the pieces (and a sixth piece, a
// cylinder) nothing past the entry line is traced and the model is left alone;
// with six the group of torus bands goes on to the spine search.
TEST(PipeFitStageB, FewerThanSixToriInAllMakeNoGroup) {
    const auto path = test::bent_path(41, 6);
    std::vector<std::size_t> cuts;
    for (std::size_t i = 0; i < 19; ++i) cuts.push_back(2 * i);
    cuts.push_back(path.size() - 1);
    const auto surface = [&](std::size_t b) -> step::Surface {
        const std::size_t s0 = cuts[b], s1 = cuts[b + 1];
        if (b % 2) return step::Cone{path[s0], step::normalized(step::sub(path[s1], path[s0])), 3, 0.01};
        return torus_through(path[s0], path[(s0 + s1) / 2], path[s1], 3);
    };
    for (const std::size_t tori : {5u, 6u}) {
        test::TubeSolid tube = test::tube_solid(path, 3, 24, cuts, false, surface);
        std::vector<facet::TubePiece> pieces;
        for (std::size_t b = 0; b < 2 * tori; b += 2)
            pieces.push_back({{tube.bands[b]}, tube.solid.faces[tube.bands[b]]->surface});
        pieces.push_back({{tube.bands[16]}, step::Cylinder{path[cuts[16]], {0, 0, 1}, 3}});
        const facet::Polyhedron before = facet::clone_polyhedron(tube.solid);
        facet::PipeFitResult result;
        const std::string out = test::traced_stdout([&] { result = facet::fit_pipe(tube.solid, pieces, 0.01); });
        const std::string entry = "pipes: " + std::to_string(pieces.size()) + " tube pieces\n";
        if (tori == 5) {
            EXPECT_EQ(out, entry);
            EXPECT_EQ(result.pipes, 0u);
            EXPECT_TRUE(test::same_solid(before, tube.solid));
        } else {
            EXPECT_NE(out.find("pipe fit: k "), std::string::npos) << out;
        }
    }
}

}  // namespace

}  // namespace facet_pipe_fit_stage_b_test
