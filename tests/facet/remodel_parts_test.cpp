// Remodelling parts of small solids: which parts are tried, the small-piece
// merge, and whole remodels that do or do not simplify.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <variant>

#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/remodel/remodel_parts.hpp"
#include "qel/facet/remodel/small_pieces.hpp"
#include "remodel_fixtures.hpp"
#include "scoped_env.hpp"
#include "solid_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_remodel_parts_test {

using namespace qel::facet;
using qel::step::Vec2;
using qel::step::Vec3;
namespace step = qel::step;

namespace {

using Parts = std::vector<std::vector<Id>>;

Parts candidates(const Polyhedron& p, Id f, bool whole = false) {
    auto c = remodel_candidates(p, f, whole);
    EXPECT_TRUE(std::holds_alternative<Parts>(c));
    return std::holds_alternative<Parts>(c) ? std::get<Parts>(c) : Parts{};
}

std::vector<Vec2> circle_outline(unsigned n, double r) {
    std::vector<Vec2> out;
    for (unsigned i = 0; i < n; ++i) {
        const double a = 2 * std::numbers::pi * i / n;
        out.push_back({r * std::cos(a), r * std::sin(a)});
    }
    return out;
}

std::size_t live_count(const Polyhedron& p) { return qel::test::all_faces(p).size(); }

}  // namespace

TEST(RemodelParts, LevelsAroundAFace) {
    // Cube faces: bottom 0, top 1, front 2, back 3, left 4, right 5; two
    // triangles each. Bottom's level 1 (10 triangles) passes 4 x 2: tried alone.
    Polyhedron cube = qel::test::cube_polyhedron(2.0);
    EXPECT_EQ(remodel_part(cube, 0, 0), (std::vector<Id>{0}));
    EXPECT_EQ(candidates(cube, 0), (Parts{{0, 2, 3, 4, 5}}));

    // Only the top is free-form: it is reached through analytic faces only.
    face_mut(cube, 1).surface = step::HeightField{};
    EXPECT_EQ(remodel_part(cube, 0, 0), (std::vector<Id>{0}));
    // Sides free-form too: bottom's level 0 floods the whole cube, every level fits.
    for (const Id f : {2, 3, 4, 5}) face_mut(cube, f).surface = step::HeightField{};
    EXPECT_EQ(remodel_part(cube, 0, 0), (std::vector<Id>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(candidates(cube, 0).size(), 3u);

    // A prism cap fanned from 8 triangles: level 1 has 24, levels 2 and 3 all 32
    // triangles, both within 4 x 8: tried largest first.
    const Polyhedron prism = qel::test::prism_polyhedron(circle_outline(8, 2), 1);
    const Parts parts = candidates(prism, 0);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].size(), 10u);
    EXPECT_EQ(parts[2].size(), 9u);
    EXPECT_EQ(remodel_part(prism, 0, 1), parts[2]);

    // Whole: every live face, the given face not looked at.
    remove_face(cube, 3);
    EXPECT_EQ(candidates(cube, 3, true), (Parts{{0, 1, 2, 4, 5}}));
    const auto gone = remodel_candidates(cube, 3, false);
    ASSERT_TRUE(std::holds_alternative<std::string>(gone));
    EXPECT_EQ(std::get<std::string>(gone), "no such face");
    EXPECT_TRUE(std::holds_alternative<std::string>(remodel_candidates(cube, 99, false)));
}

TEST(RemodelParts, SmallPieceMerge) {
    // A flat 6 x 6 grid of unit quads (triangles of area 0.5, total 36); quad
    // (i, j) holds triangles 2 (6 i + j) and 2 (6 i + j) + 1.
    const qel::test::Patch grid =
        qel::test::grid_patch([](double u, double v) { return Vec3{u, v, 0}; }, 0, 6, 0, 6);
    const auto quads = [](std::initializer_list<std::pair<unsigned, unsigned>> ij) {
        std::vector<Id> out;
        for (const auto& [i, j] : ij) out.insert(out.end(), {2 * (6 * i + j), 2 * (6 * i + j) + 1});
        return out;
    };
    std::vector<std::pair<unsigned, unsigned>> left, right;
    for (unsigned j = 0; j < 6; ++j) {
        for (unsigned i = 0; i < 2; ++i) left.push_back({i, j});
        for (unsigned i = 3; i < 6; ++i) right.push_back({i, j});
    }
    const auto list = [&](const std::vector<std::pair<unsigned, unsigned>>& ij) {
        std::vector<Id> out;
        for (const auto& q : ij) {
            const auto t = quads({q});
            out.insert(out.end(), t.begin(), t.end());
        }
        return out;
    };
    const step::Plane flat{{0, 0, 0}, {0, 0, 1}};
    const step::Plane lifted{{0, 0, 0.5}, {0, 0, 1}};
    struct Case {
        const char* what;
        step::Plane left_surface;
        bool left_gets_column;
    };
    // Column 2 is two free-form pieces of area 3 (below 3.6): the lower one
    // shares three sides with each plane and goes to the earlier; the upper one
    // then follows the plane that took the lower. A left plane 0.5 away (more
    // than 3 x 0.01) takes nothing.
    for (const Case c : {Case{"tie to the earlier piece", flat, true}, Case{"left plane does not fit", lifted, false}}) {
        std::vector<Piece> pieces{{list(left), c.left_surface},
                                  {list(right), flat},
                                  {quads({{2, 0}, {2, 1}, {2, 2}}), std::nullopt},
                                  {quads({{2, 3}, {2, 4}, {2, 5}}), std::nullopt}};
        merge_small_pieces(grid.p, pieces, 0.01);
        ASSERT_EQ(pieces.size(), 2u) << c.what;
        EXPECT_EQ(pieces[0].tris.size(), c.left_gets_column ? 36u : 24u) << c.what;
        EXPECT_EQ(pieces[1].tris.size(), c.left_gets_column ? 36u : 48u) << c.what;
    }

    // Pieces of area 0.05 and 0.025: all small, no neighbour of area 0.1 to take them.
    const qel::test::Patch tiny =
        qel::test::grid_patch([](double u, double v) { return Vec3{u, v, 0}; }, 0, 0.3162, 0, 0.3162, 2);
    std::vector<Piece> bits{{{0, 1}, step::Cylinder{{0, 0, -1}, {1, 0, 0}, 1}}, {{2, 3}, flat}, {{4, 5, 6, 7}, flat}};
    merge_small_pieces(tiny.p, bits, 0.01);
    EXPECT_EQ(bits.size(), 3u);

    EXPECT_TRUE(triangles_fit_surface({}, grid.p, {Piece{{}, std::nullopt}}, 0.01, 0));
    EXPECT_FALSE(triangles_fit_surface({0}, grid.p, {Piece{{}, std::nullopt}}, 0.01, 0));
}

TEST(RemodelParts, KeepsOnlySimplerResults) {
    // A cube has nothing simpler: refused, the solid exactly as before, in both modes.
    for (const bool whole : {false, true}) {
        Polyhedron cube = qel::test::cube_polyhedron(2.0);
        const Polyhedron before = clone_polyhedron(cube);
        const auto r = remodel_parts(cube, 0, whole, 0.01);
        ASSERT_TRUE(std::holds_alternative<std::string>(r));
        EXPECT_EQ(std::get<std::string>(r), "nothing simpler fits");
        std::string what;
        EXPECT_TRUE(qel::test::same_solid(cube, before, &what)) << what;
    }
    // A block whose front is split into two coplanar faces: 8 faces become 7,
    // the front one plane face.
    Polyhedron block = qel::test::prism_polyhedron({{0, 0}, {1.5, 0}, {3, 0}, {3, 2}, {0, 2}}, 2);
    const auto r = remodel_parts(block, 2, false, 0.01);
    ASSERT_TRUE(std::holds_alternative<RemodelDone>(r)) << std::get<std::string>(r);
    const auto& done = std::get<RemodelDone>(r);
    EXPECT_EQ(done.faces_before, 7u);
    EXPECT_EQ(done.faces_after, 6u);
    EXPECT_EQ(live_count(block), 6u);
    for (const Id f : qel::test::all_faces(block))
        EXPECT_TRUE(std::holds_alternative<step::Plane>(block.faces[f]->surface));
    EXPECT_TRUE(bad_edges(block.faces).empty());
}

}  // namespace facet_remodel_parts_test
