// Cutting a face along the borders between pieces of its triangles, on flat
// grids of unit cells in the plane z = 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>

#include "qel/facet/geometry/loop_validity.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/polyhedron_split.hpp"
#include "qel/facet/segment/face_cut.hpp"
#include "solid_builders.hpp"

namespace qel::facet::facet_segment_face_cut_test {
namespace {

using test::same_solid;

const step::Surface kPlane = step::Plane{{0, 0, 0}, {0, 0, 1}};
constexpr double kTol = 0.01;

// An n x n grid of unit cells, cell (i, j) as the triangles 2 (j n + i) =
// (i,j) (i+1,j) (i+1,j+1) and that + 1 = (i,j) (i+1,j+1) (i,j+1), both
// anticlockwise seen from +z; no faces yet.
struct Grid {
    unsigned n;
    Polyhedron p;
    explicit Grid(unsigned cells) : n(cells) {
        Points vertices;
        for (unsigned j = 0; j <= n; ++j)
            for (unsigned i = 0; i <= n; ++i) vertices.push_back({double(i), double(j), 0});
        p = Polyhedron(std::move(vertices));
        for (unsigned j = 0; j < n; ++j)
            for (unsigned i = 0; i < n; ++i) {
                p.triangles.push_back(qel::facet::triangle_of(v(i, j), v(i + 1, j), v(i + 1, j + 1)));
                p.triangles.push_back(qel::facet::triangle_of(v(i, j), v(i + 1, j + 1), v(i, j + 1)));
            }
    }
    Id v(unsigned i, unsigned j) const { return j * (n + 1) + i; }
    // The triangles of the cells that `in` selects, in triangle order.
    template <class In>
    std::vector<Id> cells(In in) const {
        std::vector<Id> out;
        for (unsigned j = 0; j < n; ++j)
            for (unsigned i = 0; i < n; ++i)
                if (in(i, j)) {
                    out.push_back(2 * (j * n + i));
                    out.push_back(2 * (j * n + i) + 1);
                }
        return out;
    }
    // The boundary nodes of the cells [i0, i1) x [j0, j1), anticlockwise from (i0, j0).
    std::vector<Id> rim(unsigned i0, unsigned j0, unsigned i1, unsigned j1) const {
        std::vector<Id> out;
        for (unsigned i = i0; i < i1; ++i) out.push_back(v(i, j0));
        for (unsigned j = j0; j < j1; ++j) out.push_back(v(i1, j));
        for (unsigned i = i1; i > i0; --i) out.push_back(v(i, j1));
        for (unsigned j = j1; j > j0; --j) out.push_back(v(i0, j));
        return out;
    }
};

std::vector<Id> sorted(std::vector<Id> x) {
    std::sort(x.begin(), x.end());
    return x;
}

std::vector<Id> minus(const std::vector<Id>& all, const std::vector<Id>& some) {
    std::vector<Id> out;
    for (Id t : all)
        if (std::find(some.begin(), some.end(), t) == some.end()) out.push_back(t);
    return out;
}

FaceCut cut_of(std::variant<FaceCut, std::string> r) {
    if (const auto* text = std::get_if<std::string>(&r)) {
        ADD_FAILURE() << *text;
        return {};
    }
    return std::get<FaceCut>(std::move(r));
}

void expect_valid(const Polyhedron& p, const std::vector<Id>& faces) {
    for (Id f : faces) {
        ASSERT_TRUE(p.faces[f]) << f;
        EXPECT_EQ(check_face_loops(p, f), std::nullopt) << f;
    }
}

TEST(FaceCut, ASquareSplitsAlongAChainFromRimToRim) {
    Grid g(4);
    // The rim is the four corners only: the chain's ends split its edges.
    const std::vector<Id> all = g.cells([](unsigned, unsigned) { return true; });
    const Id f = add_face_from_nodes(g.p, kPlane, {{g.v(0, 0), g.v(4, 0), g.v(4, 4), g.v(0, 4)}}, all);
    ASSERT_EQ(all.size(), 32u);
    const std::vector<Id> left = g.cells([](unsigned i, unsigned) { return i < 2; });
    const step::Vec3 foot = g.p.vertices[g.v(2, 0)];

    const FaceCut c = cut_of(cut_face_along(g.p, f, {left, minus(all, left)}, kTol, false));
    ASSERT_EQ(c.parts.size(), 2u);
    EXPECT_TRUE(c.stays.empty());
    EXPECT_FALSE(g.p.faces[f]);
    expect_valid(g.p, c.parts);
    EXPECT_EQ(sorted(g.p.tris[c.parts[0]]), sorted(left));
    EXPECT_EQ(sorted(g.p.tris[c.parts[1]]), sorted(minus(all, left)));
    // Both parts run through the chain's ends, which stayed where they were.
    for (Id part : c.parts) {
        const auto nodes = face_nodes(g.p, part);
        for (Id end : {g.v(2, 0), g.v(2, 4)}) EXPECT_NE(std::find(nodes.begin(), nodes.end(), end), nodes.end());
        EXPECT_EQ(nodes.size(), 2u + 2u + 3u);  // two corners, two rim ends, three inner chain nodes
    }
    EXPECT_EQ(g.p.vertices[g.v(2, 0)], foot);
    EXPECT_TRUE(g.p.edge_map.contains(pair_key(g.v(0, 0), g.v(2, 0))));
    EXPECT_TRUE(g.p.edge_map.contains(pair_key(g.v(2, 0), g.v(4, 0))));
    EXPECT_FALSE(g.p.edge_map.contains(pair_key(g.v(0, 0), g.v(4, 0))));
}

// A face large enough for the cut to index its sides once and split its
// parts along the index: three strips of a 48 x 48 grid, the middle one
// bending round a notch so that it is no rectangle.
TEST(FaceCut, ALargeFaceSplitsIntoEveryPieceAlongItsSideIndex) {
    Grid g(48);
    const std::vector<Id> all = g.cells([](unsigned, unsigned) { return true; });
    const Id f = add_face_from_nodes(g.p, kPlane, {g.rim(0, 0, 48, 48)}, all);
    ASSERT_GE(all.size(), 4096u);
    const auto in_left = [](unsigned i, unsigned j) { return i < 16 || (i < 24 && j >= 20 && j < 28); };
    const std::vector<Id> left = g.cells(in_left);
    const std::vector<Id> middle = g.cells([&](unsigned i, unsigned j) { return i < 32 && !in_left(i, j); });
    const std::vector<Id> right = g.cells([](unsigned i, unsigned) { return i >= 32; });

    const FaceCut c = cut_of(cut_face_along(g.p, f, {left, middle, right}, kTol, false));
    ASSERT_EQ(c.parts.size(), 3u);
    EXPECT_TRUE(c.stays.empty());
    expect_valid(g.p, c.parts);
    std::vector<std::vector<Id>> got;
    for (Id part : c.parts) got.push_back(sorted(g.p.tris[part]));
    std::sort(got.begin(), got.end());
    std::vector<std::vector<Id>> want{sorted(left), sorted(middle), sorted(right)};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
}

TEST(FaceCut, AnIslandPieceStaysInTheFace) {
    Grid g(4);
    const std::vector<Id> all = g.cells([](unsigned, unsigned) { return true; });
    const Id f = add_face_from_nodes(g.p, kPlane, {g.rim(0, 0, 4, 4)}, all);
    const std::vector<Id> middle = g.cells([](unsigned i, unsigned j) { return i % 3 && j % 3; });
    const Polyhedron before = clone_polyhedron(g.p);

    testing::internal::CaptureStderr();
    const FaceCut c = cut_of(cut_face_along(g.p, f, {middle, minus(all, middle)}, kTol, true));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.parts, std::vector<Id>{f});
    EXPECT_EQ(c.stays, all);
    EXPECT_TRUE(same_solid(g.p, before));
    EXPECT_NE(err.find("cut 0: an island piece of 8 tris\n"), std::string::npos) << err;
    EXPECT_NE(err.find("cut 0: face 0 (32 tris) not cut apart, stays\n"), std::string::npos) << err;
}

TEST(FaceCut, ABorderThroughARimNodeIsDrawnAsTwo) {
    Grid g(4);
    // An L: the cell (3, 3) is missing, so (3, 3) is a rim node.
    const auto in_l = [](unsigned i, unsigned j) { return i < 3 || j < 3; };
    const std::vector<Id> all = g.cells(in_l);
    std::vector<Id> rim{g.v(0, 0), g.v(1, 0), g.v(2, 0), g.v(3, 0), g.v(4, 0), g.v(4, 1), g.v(4, 2), g.v(4, 3),
                        g.v(3, 3), g.v(3, 4), g.v(2, 4), g.v(1, 4), g.v(0, 4), g.v(0, 3), g.v(0, 2), g.v(0, 1)};
    const Id f = add_face_from_nodes(g.p, kPlane, {rim}, all);
    const std::vector<Id> block = g.cells([](unsigned i, unsigned j) { return i < 3 && j < 3; });

    const FaceCut c = cut_of(cut_face_along(g.p, f, {block, minus(all, block)}, kTol, false));
    ASSERT_EQ(c.parts.size(), 3u);
    EXPECT_TRUE(c.stays.empty());
    expect_valid(g.p, c.parts);
    const auto holds_block = [&](Id part) { return sorted(g.p.tris[part]) == sorted(block); };
    EXPECT_EQ(std::count_if(c.parts.begin(), c.parts.end(), holds_block), 1);
    std::size_t covered = 0;
    for (Id part : c.parts) covered += g.p.tris[part].size();
    EXPECT_EQ(covered, all.size());
}

// A 5 x 5 plate with the cell (2, 2) cut out; the outer rim has its corners
// only, the hole every node.
struct Ring {
    Grid g{5};
    std::vector<Id> all = g.cells([](unsigned i, unsigned j) { return i != 2 || j != 2; });
    std::vector<Id> strip = g.cells([](unsigned i, unsigned j) { return i < 2 && j == 2; });
    std::vector<Id> outer{g.v(0, 0), g.v(5, 0), g.v(5, 5), g.v(0, 5)};
    std::vector<Id> hole{g.v(2, 2), g.v(2, 3), g.v(3, 3), g.v(3, 2)};
    Id face = add_face_from_nodes(g.p, kPlane, {outer, hole}, all);
};

TEST(FaceCut, ABridgeToAHoleThatNothingSplitsIsUndone) {
    Ring r;
    Grid& g = r.g;
    // The hole's rim and the outer rim meet the strip at nodes of the rim
    // already: (0, 2) and (0, 3) are made nodes first, so that the bridge is
    // the only change.
    split_edge(g.p, edge_between(g.p, g.v(0, 5), g.v(0, 0)).edge, g.v(0, 3));
    split_edge(g.p, edge_between(g.p, g.v(0, 3), g.v(0, 0)).edge, g.v(0, 2));
    const std::vector<step::Loop> loops = g.p.faces[r.face]->loops;

    testing::internal::CaptureStderr();
    const FaceCut c = cut_of(cut_face_along(g.p, r.face, {r.strip, minus(r.all, r.strip)}, kTol, true));
    const std::string err = testing::internal::GetCapturedStderr();
    // The strip reaches from the outer rim to the hole: its first border
    // bridges the loops, the second leaves the bridged face whole.
    ASSERT_EQ(c.parts.size(), 1u);
    const Id bridged = c.parts[0];
    EXPECT_NE(bridged, r.face);
    EXPECT_FALSE(g.p.faces[r.face]);
    EXPECT_EQ(g.p.faces[bridged]->loops, loops);
    EXPECT_EQ(sorted(c.stays), sorted(r.all));
    EXPECT_NE(err.find("nodes does not cut face"), std::string::npos) << err;
    expect_valid(g.p, c.parts);
}

TEST(FaceCut, RefusalsAndFacesWithoutPieces) {
    Grid g(4);
    const std::vector<Id> left = g.cells([](unsigned i, unsigned) { return i < 2; });
    const std::vector<Id> right = g.cells([](unsigned i, unsigned) { return i >= 2; });
    const Id a = add_face_from_nodes(g.p, kPlane, {g.rim(0, 0, 2, 4)}, left);
    const Id b = add_face_from_nodes(g.p, kPlane, {g.rim(2, 0, 4, 4)}, right);
    const Polyhedron before = clone_polyhedron(g.p);

    // No piece, or one: nothing is cut.
    for (const auto& pieces : {std::vector<std::vector<Id>>{}, std::vector<std::vector<Id>>{left}}) {
        const FaceCut c = cut_of(cut_face_along(g.p, a, pieces, kTol, false));
        EXPECT_EQ(c.parts, std::vector<Id>{a});
        EXPECT_TRUE(c.stays.empty());
        EXPECT_TRUE(same_solid(g.p, before));
    }
    // A piece of b's triangle beside a: its border lies in no part of a.
    const Id beside = 2 * 2 + 1;  // in cell (2, 0), the triangle with side (2,0)-(2,1)
    ASSERT_NE(std::find(right.begin(), right.end(), beside), right.end());
    const auto r = cut_face_along(g.p, a, {{beside}, left}, kTol, false);
    ASSERT_TRUE(std::holds_alternative<std::string>(r));
    EXPECT_EQ(std::get<std::string>(r), "lost the piece");
    (void)b;
}

}  // namespace
}  // namespace qel::facet

namespace qel::facet::facet_segment_face_cut_test {
namespace {

// Loops of edge numbers, each use forward unless the number is negative.
std::vector<step::Loop> loops_of(const std::vector<std::vector<int>>& lists) {
    std::vector<step::Loop> out;
    for (const auto& list : lists) {
        step::Loop loop;
        for (const int e : list) loop.push_back({static_cast<std::uint32_t>(std::abs(e)), e >= 0});
        out.push_back(std::move(loop));
    }
    return out;
}

// Every pair of uses compared, first loop first: the plain form of the split.
bool split_by_pairs(std::vector<step::Loop>& loops) {
    bool changed = false;
    for (;;) {
        std::optional<std::array<std::size_t, 3>> found;
        for (std::size_t l = 0; l < loops.size() && !found; ++l)
            for (std::size_t i = 0; i < loops[l].size() && !found; ++i)
                for (std::size_t j = i + 1; j < loops[l].size() && !found; ++j)
                    if (loops[l][j].edge == loops[l][i].edge) found = std::array{l, i, j};
        if (!found) return changed;
        changed = true;
        const auto [l, i, j] = *found;
        const step::Loop loop = loops[l];
        loops.erase(loops.begin() + static_cast<std::ptrdiff_t>(l));
        step::Loop inner(loop.begin() + static_cast<std::ptrdiff_t>(i) + 1, loop.begin() + static_cast<std::ptrdiff_t>(j));
        step::Loop outer(loop.begin() + static_cast<std::ptrdiff_t>(j) + 1, loop.end());
        outer.insert(outer.end(), loop.begin(), loop.begin() + static_cast<std::ptrdiff_t>(i));
        if (!inner.empty()) loops.push_back(std::move(inner));
        if (!outer.empty()) loops.push_back(std::move(outer));
    }
}

TEST(DropDoubledEdges, FirstDoubledUseIsTheEarliestUseThatComesAgain) {
    struct Case {
        std::vector<int> loop;
        std::optional<std::pair<std::size_t, std::size_t>> expected;
    };
    const std::vector<Case> cases = {
        {{}, std::nullopt},
        {{4, 5, 6}, std::nullopt},
        {{4, 5, -4}, std::pair<std::size_t, std::size_t>{0, 2}},
        // The later edge's pair closes first, but the earlier use decides.
        {{1, 7, 8, -8, 9, -1}, std::pair<std::size_t, std::size_t>{0, 5}},
        {{3, 7, 8, -8, 9, -7}, std::pair<std::size_t, std::size_t>{1, 5}},
        // An edge used three times pairs its first use with its second.
        {{2, 6, 2, 2}, std::pair<std::size_t, std::size_t>{0, 2}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(first_doubled_use(loops_of({c.loop})[0]), c.expected) << testing::PrintToString(c.loop);
}

TEST(DropDoubledEdges, SplitsAsComparingEveryPairOfUsesDoes) {
    // Seeded loops over a few edge numbers, so that most use some edge twice
    // or more, among loops that use every edge once.
    std::uint64_t seed = 88172645463325252ull;
    const auto next = [&seed](std::uint64_t n) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed % n;
    };
    for (int round = 0; round < 400; ++round) {
        std::vector<std::vector<int>> lists(1 + next(4));
        for (auto& list : lists) {
            const std::uint64_t length = next(24);
            const std::uint64_t span = 2 + next(30);
            for (std::uint64_t k = 0; k < length; ++k) {
                const int e = static_cast<int>(1 + next(span));
                list.push_back(next(2) ? e : -e);
            }
        }
        std::vector<step::Loop> fast = loops_of(lists);
        std::vector<step::Loop> plain = fast;
        const bool fast_changed = drop_doubled_edges(fast);
        EXPECT_EQ(fast_changed, split_by_pairs(plain)) << "round " << round;
        EXPECT_EQ(fast, plain) << "round " << round;
    }
}

}  // namespace
}  // namespace qel::facet::facet_segment_face_cut_test
