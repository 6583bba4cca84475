// Thread piece formation: the 20-facet group threshold, ramp zones, loose
// facets a piece encloses joining it, holes cutting a strip at their helix
// angles (small parts dropped), and the split
// of constant-radius strips by turn with short end turns and cut-off facets
// joined.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numbers>

#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/thread/thread_build.hpp"
#include "thread_sheets.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_thread_pieces_test {

namespace {

using qel::facet::Id;
using qel::facet::ThreadPiece;
using qel::test::evenly;
using qel::test::first_ids;

constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr double tol = 0.01;
// Crest at radius 1 over phases [0, 0.4], then a flank down to 0.8.
const std::vector<qel::facet::ProfileSegment> profile{{0, 1, 0.4, 1}, {0.4, 1, 1.0, 0.8}};

// One row of `cells` cells on the crest, each 1/25 turn wide: 2 facets per cell.
qel::test::SheetGrid crest_row(std::size_t cells, double start = 0) {
    qel::test::SheetGrid g;
    g.angles = evenly(start, kTwoPi / 25, cells + 1);
    g.phases = {0.1, 0.3};
    return g;
}

std::vector<std::size_t> sizes(const std::vector<ThreadPiece>& pieces) {
    std::vector<std::size_t> out;
    for (const ThreadPiece& p : pieces) out.push_back(p.facets.size());
    return out;
}

TEST(ThreadPieces, GroupsBelowTwentyFacetsGiveNoPiece) {
    const auto grid = crest_row(20);  // 40 facets
    const auto model = qel::test::helical_sheet(grid);
    const auto ids = first_ids(40);
    const auto band = qel::test::sheet_band(grid, profile, {{0, {ids.begin(), ids.begin() + 19}},
                                                            {1, {ids.begin() + 19, ids.end()}}});
    const auto pieces = qel::facet::zone_pieces(model, band);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].segment, 1u);
    EXPECT_EQ(pieces[0].facets.size(), 21u);
    // Twenty make a piece.
    const auto twenty = qel::test::sheet_band(grid, profile, {{0, {ids.begin(), ids.begin() + 20}}});
    EXPECT_EQ(sizes(qel::facet::zone_pieces(model, twenty)), (std::vector<std::size_t>{20}));
}

TEST(ThreadPieces, RampZonesSplitAGroupByItsFacetsHeights) {
    // 40 facets over 20/25 of a turn, heights about 0.2 to 1.0.
    const auto grid = crest_row(20);
    const auto model = qel::test::helical_sheet(grid);
    auto band = qel::test::sheet_band(grid, profile, {{0, first_ids(40)}});
    // Above 0.7 the first ramp, at or below 0.4 the second, the middle in none.
    band.ramps = {{0.7, 0.1, true}, {0.4, 0.1, false}};
    const auto pieces = qel::facet::zone_pieces(model, band);
    ASSERT_EQ(pieces.size(), 3u);
    for (const ThreadPiece& p : pieces) EXPECT_EQ(p.segment, 0u);
    const auto height = [&](Id f) {
        double h = 0;
        for (const Id v : model.triangles[f]) h += model.vertices[v][2] / 3;
        return h;
    };
    for (const Id f : pieces[0].facets) EXPECT_TRUE(height(f) > 0.4 && height(f) <= 0.7) << f;
    for (const Id f : pieces[1].facets) EXPECT_GT(height(f), 0.7) << f;
    for (const Id f : pieces[2].facets) EXPECT_LE(height(f), 0.4) << f;
    EXPECT_EQ(pieces[0].facets.size() + pieces[1].facets.size() + pieces[2].facets.size(), 40u);
    EXPECT_TRUE(std::is_sorted(pieces[1].facets.begin(), pieces[1].facets.end()));  // group order kept
    // Without ramps every large group passes whole.
    band.ramps.clear();
    EXPECT_EQ(sizes(qel::facet::zone_pieces(model, band)), (std::vector<std::size_t>{40}));
}

TEST(ThreadPieces, ALooseCellThatOnePieceEnclosesJoinsIt) {
    // Three rows of 12 cells; the two facets of one cell sit on another
    // segment as a group too small to stand alone (a corner cut's sliver that
    // the noise put on the flank). The piece round it takes it, so that its
    // outline does not pass a corner of the cell twice.
    struct Case {
        std::size_t row;        // of the loose cell, column 5
        bool split;             // row 2 is a piece of its own
        std::size_t first_size;  // the first piece's facets afterwards
    };
    for (const Case& c : {Case{1, false, 72}, Case{0, false, 70}, Case{1, true, 46}}) {
        qel::test::SheetGrid grid;
        grid.angles = evenly(0, kTwoPi / 25, 13);
        grid.phases = {0.05, 0.15, 0.25, 0.35};
        const auto model = qel::test::helical_sheet(grid);
        const Id cell = 2 * (12 * c.row + 5);
        const auto band = qel::test::sheet_band(grid, profile, {{1, {cell, cell + 1}}});
        std::vector<ThreadPiece> pieces{{0, {}}};
        for (const Id f : first_ids(72)) {
            if (f == cell || f == cell + 1) continue;
            if (c.split && f >= 48) {
                if (pieces.size() == 1) pieces.push_back({0, {}});
                pieces[1].facets.push_back(f);
            } else {
                pieces[0].facets.push_back(f);
            }
        }
        qel::facet::fill_piece_holes(model, band, qel::facet::edge_faces(model.faces), pieces);
        EXPECT_EQ(pieces[0].facets.size(), c.first_size) << c.row << c.split;
        if (c.split) {
            EXPECT_EQ(pieces[1].facets.size(), 24u);
        }
    }
}

TEST(ThreadPieces, HolesCutTheStripAtTheirHelixAngles) {
    // Three rows of 12 cells (70 facets with one cell missing); the hole's
    // column decides how many facets lie at or below its angle.
    struct Case {
        std::size_t hole_column;
        std::vector<std::size_t> pieces;
    };
    for (const Case& c : {Case{5, {32, 38}}, Case{2, {56}}}) {
        qel::test::SheetGrid grid;
        grid.angles = evenly(0, kTwoPi / 25, 13);
        grid.phases = {0.05, 0.15, 0.25, 0.35};
        grid.holes = {{1, c.hole_column}};
        const auto model = qel::test::helical_sheet(grid);
        const auto band = qel::test::sheet_band(grid, profile, {{0, first_ids(70)}});
        const auto incidence = qel::facet::edge_faces(model.faces);
        const ThreadPiece whole{0, first_ids(70)};
        const auto pieces = qel::facet::split_piece(model, band, incidence, whole);
        EXPECT_EQ(sizes(pieces), c.pieces) << c.hole_column;
        // The hole's angle separates the pieces: all of the first lies below it.
        const double cut = (static_cast<double>(c.hole_column) + 0.5) * kTwoPi / 25;
        for (const Id f : pieces[0].facets) {
            qel::step::Vec3 centroid{0, 0, 0};
            for (const Id v : model.triangles[f]) centroid = qel::step::add(centroid, model.vertices[v]);
            const double a = qel::facet::helix_angle(band, 0, qel::step::scale(centroid, 1.0 / 3));
            EXPECT_EQ(a <= cut, c.pieces.size() == 2) << f;
        }
    }
    // A strip without a hole passes whole, also below twenty facets.
    const auto grid = crest_row(5);
    const auto model = qel::test::helical_sheet(grid);
    const auto band = qel::test::sheet_band(grid, profile, {});
    const ThreadPiece small{0, first_ids(10)};
    EXPECT_EQ(qel::facet::split_piece(model, band, qel::facet::edge_faces(model.faces), small),
              (std::vector<ThreadPiece>{small}));
}

TEST(ThreadPieces, ConstantRadiusStripsSplitByTurnWithShortEndTurnsJoined) {
    // Turns of 50, 50 and 10 facets (25, 25 and 5 cells of 1/25 turn).
    struct Case {
        double start;        // angle of the first column border
        std::size_t cells;
        std::vector<std::size_t> pieces;
    };
    const double cell = kTwoPi / 25;
    for (const Case& c : {Case{0, 55, {50, 60}}, Case{kTwoPi - 5 * cell, 55, {60, 50}}, Case{0, 5, {10}}}) {
        const auto grid = crest_row(c.cells, c.start);
        const auto model = qel::test::helical_sheet(grid);
        const auto band = qel::test::sheet_band(grid, profile, {});
        const ThreadPiece strip{0, first_ids(2 * c.cells)};
        const auto pieces = qel::facet::split_by_turn(model, band, strip, tol);
        EXPECT_EQ(sizes(pieces), c.pieces) << c.start;
        if (c.start > 0) {
            // The short first turn follows the second turn's facets.
            EXPECT_EQ(pieces[0].facets.front(), 10u);
            EXPECT_EQ(pieces[0].facets.back(), 9u);
        }
    }
    // An end turn that reaches less than half a turn joins its neighbour
    // however many facets it holds (11 cells: 22 facets); one that reaches
    // past half a turn (14 cells) stays a piece of its own.
    for (const Case& c : {Case{0, 61, {50, 72}}, Case{0, 64, {50, 50, 28}}, Case{kTwoPi - 11 * cell, 61, {72, 50}},
                          Case{kTwoPi - 14 * cell, 64, {28, 50, 50}}}) {
        const auto grid = crest_row(c.cells, c.start);
        const auto model = qel::test::helical_sheet(grid);
        const auto band = qel::test::sheet_band(grid, profile, {});
        const ThreadPiece strip{0, first_ids(2 * c.cells)};
        EXPECT_EQ(sizes(qel::facet::split_by_turn(model, band, strip, tol)), c.pieces)
            << c.start << " " << c.cells;
    }
    // A sloped segment, or any segment of a band with ramps, is not split.
    const auto grid = crest_row(55);
    const auto model = qel::test::helical_sheet(grid);
    auto band = qel::test::sheet_band(grid, profile, {});
    const ThreadPiece strip{0, first_ids(110)};
    EXPECT_EQ(qel::facet::split_by_turn(model, band, {1, first_ids(110)}, tol).size(), 1u);
    band.ramps = {{5.0, 0.1, true}};
    EXPECT_EQ(qel::facet::split_by_turn(model, band, strip, tol).size(), 1u);
}

// Joins the faces into the first of them, a polygon face bounded by the edges
// that just one of them uses, chained end to start; the others are removed.
void merge_faces(qel::facet::Polyhedron& model, const std::vector<Id>& faces) {
    std::map<Id, int> uses;
    for (const Id f : faces)
        for (const qel::step::EdgeUse& u : model.faces[f]->loops[0]) ++uses[u.edge];
    std::map<Id, qel::step::EdgeUse> from;  // start vertex -> border use
    for (const Id f : faces)
        for (const qel::step::EdgeUse& u : model.faces[f]->loops[0])
            if (uses[u.edge] == 1) from.emplace(qel::step::use_start(model.edges[u.edge], u), u);
    qel::step::Loop loop{from.begin()->second};
    while (loop.size() < from.size()) {
        const qel::step::Edge& e = model.edges[loop.back().edge];
        loop.push_back(from.at(loop.back().forward ? e.b : e.a));
    }
    qel::facet::face_mut(model, faces[0]).loops = {loop};
    for (std::size_t i = 1; i < faces.size(); ++i) qel::facet::remove_face(model, faces[i]);
}

TEST(ThreadPieces, AFacetCutOffFromItsTurnJoinsTheTurnItTouches) {
    // Two rows of cells over 1.8 turns, the turn border at column 25. A large
    // facet reaches from column 23 across the border to column 27, round the
    // upper facet of cell (1, 24) on two sides; its centroid lies past the
    // border. That facet's centroid lies before the border, and its only
    // neighbour besides the large facet is the strip's edge: it joins the
    // second turn with the large facet, and the first turn stays one part.
    qel::test::SheetGrid grid;
    grid.angles = evenly(0, kTwoPi / 25, 46);
    grid.phases = {0.1, 0.2, 0.3};
    auto model = qel::test::helical_sheet(grid);
    const auto cell = [](std::size_t row, std::size_t column) { return static_cast<Id>(2 * (45 * row + column)); };
    const Id cut_off = cell(1, 24) + 1;
    std::vector<Id> large{cell(1, 24), cell(1, 23)};
    for (std::size_t column = 23; column < 28; ++column) {
        large.push_back(cell(0, column));
        large.push_back(cell(0, column) + 1);
        if (column >= 25) {
            large.push_back(cell(1, column));
            large.push_back(cell(1, column) + 1);
        }
    }
    merge_faces(model, large);
    std::vector<Id> live;
    for (Id f = 0; f < model.faces.size(); ++f)
        if (model.faces[f]) live.push_back(f);
    const auto band = qel::test::sheet_band(grid, profile, {});
    const auto pieces = qel::facet::split_by_turn(model, band, {0, live}, tol);
    ASSERT_EQ(pieces.size(), 2u);
    const auto holds = [](const ThreadPiece& p, Id f) {
        return std::find(p.facets.begin(), p.facets.end(), f) != p.facets.end();
    };
    EXPECT_TRUE(holds(pieces[1], large[0]));
    EXPECT_TRUE(holds(pieces[1], cut_off));
    EXPECT_FALSE(holds(pieces[0], cut_off));
    EXPECT_EQ(pieces[0].facets.size() + pieces[1].facets.size(), live.size());
}

TEST(ThreadPieces, FormationChainsTheStages) {
    // A 19-facet group is left out; the 110-facet crest strip splits by turn.
    const auto grid = crest_row(55 + 10);
    const auto model = qel::test::helical_sheet(grid);
    const auto ids = first_ids(130);
    const auto band = qel::test::sheet_band(grid, profile, {{0, {ids.begin(), ids.begin() + 110}},
                                                            {1, {ids.begin() + 111, ids.end()}}});
    const auto pieces = qel::facet::form_thread_pieces(model, band, qel::facet::edge_faces(model.faces), tol);
    EXPECT_EQ(sizes(pieces), (std::vector<std::size_t>{50, 60}));
}

}  // namespace

}  // namespace facet_thread_pieces_test
