// The pipe fit as stage B calls it: the entry screens and the tube groups.
#include <gtest/gtest.h>

#include "chain_solids.hpp"
#include "solid_builders.hpp"
#include "tube_solids.hpp"
#include "qel/facet/pipe/pipe_fit.hpp"
#include "qel/facet/pipe/tube_groups.hpp"
#include "qel/facet/polyhedron_incidence.hpp"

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

}  // namespace
