#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "chain_solids.hpp"
#include "qel/core/fault.hpp"
#include "qel/facet/chains/link_preparation.hpp"
#include "qel/facet/chains/polygon_ends.hpp"
#include "qel/facet/polyhedron_incidence.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_chains_polygon_ends_test {

using namespace qel::facet;
using namespace qel::test::chain_defaults;
using qel::step::EdgeUse;
using qel::step::Loop;
using qel::step::Vec3;
using qel::test::round_record;

namespace {

Link link_of(const std::vector<Id>& facets, const Vec3& centre, double r, double start, double sweep, bool full,
             double len = 1) {
    const std::vector<Shape> rounds{round_record(facets, kZ, centre, r, kX, start, sweep, len, 1, full)};
    return make_link(ChainArgs{rounds, kTol, kAngleTol, {}, {}, {}, nullptr}, 0);
}

EdgeUse use(const Polyhedron& p, Id a, Id b) {
    const Id e = p.edge_map.at(pair_key(a, b));
    return {static_cast<std::uint32_t>(e), p.edges[e].a == a};
}

Id edge(const Polyhedron& p, Id a, Id b) { return p.edge_map.at(pair_key(a, b)); }

// A quarter fan on z = 0: nodes 0..3 on the unit circle at 0, 30, 60, 90
// degrees and node 4 at the centre; face 0 is the link's, face 1 its other side.
struct Fan {
    Polyhedron p;
    Link link;
};
Fan fan(double start, double sweep, std::vector<std::pair<Id, Id>> end_edges) {
    Points v;
    for (int i = 0; i < 4; ++i) {
        const double a = i * 30 * std::numbers::pi / 180;
        v.push_back({std::cos(a), std::sin(a), 0});
    }
    v.push_back({0, 0, 0});
    Fan out{qel::test::solid_from_cycles(std::move(v), {{{0, 1, 2, 3, 4}}, {{4, 3, 2, 1, 0}}}), {}};
    out.link = link_of({0}, {0, 0, 0}, 1, start, sweep, false);
    out.link.ends = {0, 1};
    out.link.polyend[0] = true;
    for (const auto& [a, b] : end_edges) out.link.poly_edges[0].push_back(edge(out.p, a, b));
    out.link.polysides = {1};
    return out;
}

}  // namespace

TEST(ChainPolygonEnds, SectorEndWalksCornerToCornerInThePositiveSense) {
    // Walked from 0 to 90 degrees, or from 90 round to 0 and then turned.
    for (const auto& [start, sweep] : {std::pair{0.0, 90.0}, std::pair{90.0, 270.0}}) {
        SCOPED_TRACE(start);
        Fan f = fan(start, sweep, {{0, 1}, {1, 2}, {2, 3}});
        const auto r = polygon_ends(f.link, f.p, edge_faces(f.p.faces), 0);
        if (std::holds_alternative<std::string>(r)) FAIL() << std::get<std::string>(r);
        const PolygonEnd& end = std::get<PolygonEnd>(r);
        EXPECT_EQ(end.path, (Loop{use(f.p, 0, 1), use(f.p, 1, 2), use(f.p, 2, 3)}));
        EXPECT_EQ(end.first, 0u);
        EXPECT_EQ(end.second, 3u);
        EXPECT_TRUE(end.islands.empty());
    }
}

TEST(ChainPolygonEnds, SectorDeadEndGoesOnAlongItsPolysideOrStops) {
    Fan f = fan(0, 90, {{0, 1}, {2, 3}});
    const EdgeFaces ef = edge_faces(f.p.faces);
    const auto r = polygon_ends(f.link, f.p, ef, 0);
    ASSERT_TRUE(std::holds_alternative<PolygonEnd>(r)) << std::get<std::string>(r);
    EXPECT_EQ(std::get<PolygonEnd>(r).path, (Loop{use(f.p, 0, 1), use(f.p, 1, 2), use(f.p, 2, 3)}));

    // Without side material at the dead end the walk stops short of the corner.
    f.link.polysides.clear();
    f.link.sides = {SideRecord{1, 0, {}, {}}};
    std::variant<PolygonEnd, std::string> stuck;
    const std::string out = qel::test::traced_stdout([&] { stuck = polygon_ends(f.link, f.p, ef, 0); });
    ASSERT_TRUE(std::holds_alternative<std::string>(stuck));
    EXPECT_EQ(std::get<std::string>(stuck), "polygon end does not reach the other corner");
    EXPECT_NE(out.find("  polygon end stuck: link 0 end 0 r=10.0000 edges=2 used=1 start=[10.0, 0.0, 0.0]@0.0"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("    at stuck: e"), std::string::npos) << out;
}

TEST(ChainPolygonEnds, FullEndGivesItsLoopAndAnIslandFromItsSmallestNode) {
    auto plate = qel::test::bored_plate(16, {{0, 3}, {3, 3}, {6, 3}}, 10);
    const Polyhedron& p = plate.solid;
    std::vector<Id> facets = plate.rows[0];
    facets.insert(facets.end(), plate.rows[1].begin(), plate.rows[1].end());
    Link link = link_of(facets, {0, 0, 3}, 3, 0, 360, true, 6);
    link.polyend[0] = true;
    for (const std::size_t k : {0u, 1u})
        for (std::size_t i = 0; i < 16; ++i)
            link.poly_edges[0].push_back(edge(p, plate.rings[k][i], plate.rings[k][(i + 1) % 16]));
    const auto r = polygon_ends(link, p, edge_faces(p.faces), 0);
    ASSERT_TRUE(std::holds_alternative<PolygonEnd>(r)) << std::get<std::string>(r);
    const PolygonEnd& end = std::get<PolygonEnd>(r);
    EXPECT_EQ(end.first, end.second);
    EXPECT_EQ(end.first, plate.rings[0][0]);
    ASSERT_EQ(end.path.size(), 16u);
    for (std::size_t i = 0; i < 16; ++i)
        EXPECT_EQ(end.path[i], use(p, plate.rings[0][i], plate.rings[0][(i + 1) % 16]));
    ASSERT_EQ(end.islands.size(), 1u);
    const Loop& island = end.islands[0];
    ASSERT_EQ(island.size(), 16u);
    // Oriented as the lower row's faces run along it, from ring node i to i + 1.
    EXPECT_EQ(island[0], use(p, plate.rings[1][0], plate.rings[1][1]));
    EXPECT_EQ(island[1], use(p, plate.rings[1][1], plate.rings[1][2]));
}

TEST(ChainPolygonEnds, FullEndThatCannotCloseIsRefused) {
    auto plate = qel::test::bored_plate(16, {{0, 3}, {6, 3}}, 10);
    const Polyhedron& p = plate.solid;
    const EdgeFaces ef = edge_faces(p.faces);
    Link link = link_of(plate.rows[0], {0, 0, 3}, 3, 0, 360, true, 6);
    link.polyend[0] = true;
    // No edge at all: no start node.
    EXPECT_EQ(std::get<std::string>(polygon_ends(link, p, ef, 0)), "polygon end does not close");
    // One side of the ring missing.
    for (std::size_t i = 0; i + 1 < 16; ++i)
        link.poly_edges[0].push_back(edge(p, plate.rings[0][i], plate.rings[0][i + 1]));
    EXPECT_EQ(std::get<std::string>(polygon_ends(link, p, ef, 0)), "polygon end does not close");
    // A left-over edge that no face of the link uses.
    link.poly_edges[0].push_back(edge(p, plate.rings[0][15], plate.rings[0][0]));
    ASSERT_TRUE(std::holds_alternative<PolygonEnd>(polygon_ends(link, p, ef, 0)));
    link.poly_edges[0].push_back(edge(p, 32, 35));  // an outer side of the bottom
    EXPECT_EQ(std::get<std::string>(polygon_ends(link, p, ef, 0)), "polygon end does not close");
    EXPECT_THROW(polygon_ends(link, p, ef, 2), qel::InternalFault);
}

TEST(ChainPolygonEnds, IslandThatNeverReturnsToItsStartRunsAway) {
    // A triangle as the end's loop, then a tail 3 -> 4 -> ... -> n and a cycle
    // back to 4 that never reaches 3 again: the island grows past 100000 uses.
    const Id n = 100010;
    Points v;
    for (Id i = 0; i <= n; ++i) v.push_back({std::cos(i * 0.1), std::sin(i * 0.1), 0});
    Polyhedron p(std::move(v));
    EdgeFaces ef;
    std::vector<Id> edges;
    auto add = [&](Id a, Id b) {
        p.edges.push_back({static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b), qel::step::Line{}});
        ef[p.edges.size() - 1] = {FaceUse{0, true}};
        edges.push_back(p.edges.size() - 1);
    };
    add(0, 1), add(1, 2), add(2, 0);
    for (Id i = 3; i < n; ++i) add(i, i + 1);
    add(n, 4);
    Link link = link_of({0}, {0, 0, 0}, 1, 0, 360, true);
    link.ends = {0, 1};
    link.polyend[0] = true;
    link.poly_edges[0] = edges;
    EXPECT_EQ(std::get<std::string>(polygon_ends(link, p, ef, 0)), "polygon end runaway");
    // Cut short of the limit, the island fails to close instead.
    link.poly_edges[0].resize(3 + 1000);
    EXPECT_EQ(std::get<std::string>(polygon_ends(link, p, ef, 0)), "polygon end does not close");
}

}  // namespace facet_chains_polygon_ends_test
