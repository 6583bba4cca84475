#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "qel/core/fault.hpp"
#include "qel/facet/torus/round_graphs.hpp"
#include "torus_fixtures.hpp"
#include "trace_capture.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_torus_search_graphs_test {

using namespace qel::facet;
using namespace qel::test;

namespace {

constexpr double kCos30 = 0.8660254037844387;

// A quad whose two sides along z have lengths a and b, with its normal given.
Id axial_quad(Provider& pv, const Vec3& normal, double a, double b) {
    const double x = static_cast<double>(pv.faces.size());
    const Id id = add_facet(pv, {{x, 0, 0}, {x, 0, a}, {x + 0.5, 0, b}, {x + 0.5, 0, 0}});
    pv.faces[id]->normal = normal;
    return id;
}

Shape axial_round(std::vector<Id> facets) {
    Shape s;
    s.facets = std::move(facets);
    s.axis = {0, 0, 1};
    s.r = s.r_mid = 0.5;
    s.len = 1;
    s.sweep = 90;
    s.centre = {0.1, -0.2, 0.05};
    return s;
}

Vec3 turned(double deg) { return {std::cos(rad(deg)), std::sin(rad(deg)), 0}; }

// A short or long round of radius r holding one facet, axis z.
Shape round_of(Provider& pv, double r, double len, const Vec3& axis = {0, 0, 1}, const Vec3& centre = {0, 0, 0}) {
    Shape s;
    s.facets = {add_facet(pv, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}})};
    s.axis = axis;
    s.centre = centre;
    s.r = s.r_mid = r;
    s.len = len;
    return s;
}

}  // namespace

TEST(TorusSearchGraphs, StraightStripsNeedFourEqualAxialQuadsTurningThirtyDegrees) {
    struct Case {
        std::string name;
        std::vector<Vec3> normals;
        std::vector<std::pair<double, double>> sides;  // the two axial side lengths per facet
        std::size_t qualifying;
        bool straight;
    };
    const Vec3 n30{kCos30, 0.5, 0};
    const std::pair<double, double> unit{1, 1};
    const std::vector<Case> cases{
        {"exactly 30 degrees", {{1, 0, 0}, turned(10), turned(20), n30}, {unit, unit, unit, unit}, 4, true},
        {"29 degrees", {{1, 0, 0}, turned(10), turned(20), turned(29)}, {unit, unit, unit, unit}, 4, false},
        {"three qualifying facets", {{1, 0, 0}, turned(45), turned(90)}, {unit, unit, unit}, 3, false},
        {"sides 1 and 1.001", {{1, 0, 0}, turned(10), turned(20), n30}, {unit, unit, unit, {1, 1.001}}, 3, false},
        {"sides 1 and 1.00005", {{1, 0, 0}, turned(10), turned(20), n30}, {unit, unit, unit, {1, 1.00005}}, 4,
         true},
        {"lengths 1 and 1.001 across facets",
         {{1, 0, 0}, turned(10), turned(20), n30},
         {unit, unit, unit, {1.001, 1.001}},
         4,
         false},
        {"sides below 0.2", {{1, 0, 0}, turned(10), turned(20), n30}, {{0.19, 0.19}, {0.19, 0.19}, {0.19, 0.19},
                                                                           {0.19, 0.19}}, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Provider pv;
        std::vector<Id> ids;
        for (std::size_t k = 0; k < c.normals.size(); ++k)
            ids.push_back(axial_quad(pv, c.normals[k], c.sides[k].first, c.sides[k].second));
        const std::vector<Shape> rounds{axial_round(ids)};
        EXPECT_EQ(straight_sides(rounds[0], pv).size(), c.qualifying);
        EXPECT_EQ(straight_strips(rounds, pv), std::vector<bool>{c.straight});
    }
    // Three sides along the axis (one of them split in two) do not qualify.
    Provider pv;
    const Id f = add_facet(pv, {{0, 0, 0}, {0, 0, 0.5}, {0, 0, 1}, {0.5, 0, 1}, {0.5, 0, 0}});
    EXPECT_TRUE(straight_sides(axial_round({f}), pv).empty());
}

TEST(TorusSearchGraphs, StraightStripTraceLine) {
    Provider pv;
    std::vector<Id> ids;
    for (const Vec3& n : {Vec3{1, 0, 0}, turned(10), turned(20), Vec3{kCos30, 0.5, 0}})
        ids.push_back(axial_quad(pv, n, 1, 1));
    std::vector<Shape> rounds{axial_round({ids[0]}), axial_round(ids)};
    rounds[1].r_mid = 0.25;
    rounds[1].len = 1.23456;
    rounds[1].sweep = 33.33;
    const std::string out = traced([&] { straight_strips(rounds, pv); });
    EXPECT_EQ(out, "straight strip: n=4 r=2.500 len=12.346 sweep=33.3 at [1.00, -2.00, 0.50]\n");
    EXPECT_EQ(traced([&] { straight_strips({rounds[0]}, pv); }), "");
}

TEST(TorusSearchGraphs, NeighbourSetsFollowLengthRadiusAndStraightness) {
    Provider pv;
    std::vector<Shape> rounds{
        round_of(pv, 1, 1),     // 0: short
        round_of(pv, 2.01, 1),  // 1: short, not similar to 0
        round_of(pv, 2, 1),     // 2: short, similar to 0
        round_of(pv, 1, 5),     // 3: long beside short 0
        round_of(pv, 1, 1),     // 4: short straight strip
        round_of(pv, 1, 5),     // 5: long
        round_of(pv, 1.5, 5),   // 6: long, similar to 5
    };
    for (Id o : {1, 2, 3, 4})
        link(pv, rounds[0].facets[0], rounds[o].facets[0]);
    link(pv, rounds[5].facets[0], rounds[6].facets[0]);
    Shape far = round_of(pv, 1, 1);
    far.facets = {1000};  // beyond the neighbour table
    rounds.push_back(far);
    std::vector<bool> straight(rounds.size(), false);
    straight[4] = true;
    const RoundGraphs g = round_graphs(rounds, pv, facet_owners(rounds), straight);
    EXPECT_EQ(g.all[0], (RoundKey{1, 2, 3, 4}));
    EXPECT_EQ(g.shorts[0], (RoundKey{2}));
    EXPECT_EQ(g.shorts[2], (RoundKey{0}));
    EXPECT_EQ(g.all[3], (RoundKey{0}));
    EXPECT_TRUE(g.shorts[3].empty() && g.longs[3].empty() && g.longs[0].empty());
    EXPECT_EQ(g.all[4], (RoundKey{0}));
    EXPECT_TRUE(g.shorts[4].empty());
    EXPECT_TRUE(g.shorts[1].empty());
    EXPECT_EQ(g.longs[5], (RoundKey{6}));
    EXPECT_EQ(g.longs[6], (RoundKey{5}));
    EXPECT_TRUE(g.shorts[5].empty());
    EXPECT_TRUE(g.all[7].empty());
    EXPECT_EQ(g.extended[0], g.shorts[0]);
    EXPECT_EQ(g.extended[5], g.shorts[5]);

    // Rounds without facets: no owners, no neighbours.
    std::vector<Shape> bare(3, Shape{});
    const RoundGraphs none = round_graphs(bare, pv, facet_owners(bare), std::vector<bool>(3, false));
    for (std::size_t k = 0; k < 3; ++k)
        EXPECT_TRUE(none.all[k].empty() && none.shorts[k].empty() && none.extended[k].empty());
}

TEST(TorusSearchGraphs, SlicesOfATorusAreShortNeighboursInAChain) {
    SlicedTorus t = sliced_torus(elbow_torus(), 0, 90, 6, 8);
    const RoundGraphs g =
        round_graphs(t.rounds, t.provider, facet_owners(t.rounds), straight_strips(t.rounds, t.provider));
    for (Id k = 0; k < 6; ++k) {
        RoundKey expect;
        if (k > 0) expect.insert(k - 1);
        if (k < 5) expect.insert(k + 1);
        EXPECT_EQ(g.shorts[k], expect);
        EXPECT_EQ(g.extended[k], expect);
        EXPECT_FALSE(g.straight[k]);
    }
}

namespace {

// A short round c (radius 1, axis z) touching a wider perpendicular round p
// (radius 3, axis x), which touches the short rounds q of radius 1 given by
// their centres' distances from c; indices: c 0, p 1, q from 2.
struct Across {
    Provider pv;
    std::vector<Shape> rounds;
    std::vector<bool> straight;
    explicit Across(const std::vector<double>& distances, double p_radius = 3) {
        rounds.push_back(round_of(pv, 1, 1));
        rounds.push_back(round_of(pv, p_radius, 1, {1, 0, 0}));
        link(pv, rounds[0].facets[0], rounds[1].facets[0]);
        for (const double d : distances) {
            rounds.push_back(round_of(pv, 1, 1, {0, 0, 1}, {d, 0, 0}));
            link(pv, rounds[1].facets[0], rounds.back().facets[0]);
        }
        straight.assign(rounds.size(), false);
    }
    RoundGraphs graphs() const { return round_graphs(rounds, pv, facet_owners(rounds), straight); }
};

}  // namespace

TEST(TorusSearchGraphs, AcrossRoundsJoinShortRoundsAcrossAWiderPerpendicularRound) {
    {
        // Eleven across rounds: the 8 nearest stay (equal distances in index order).
        Across a({9, 3, 7, 1, 11, 5, 2, 5, 10, 4, 8});
        const RoundGraphs g = a.graphs();
        EXPECT_EQ(across_rounds(0, g, a.rounds).size(), 11u);
        // distances by index 2..12: 9 3 7 1 11 5 2 5 10 4 8 -> nearest 8: 1 2 3 4 5 5 7 8
        EXPECT_EQ(g.extended[0], (RoundKey{5, 8, 3, 11, 7, 9, 4, 12}));
        EXPECT_TRUE(g.shorts[0].empty());
    }
    {
        // A wider round of similar radius is crossed only when one of the two is a straight strip.
        Across a({2}, 1.5);
        EXPECT_EQ(a.graphs().extended[0], (RoundKey{1}));  // p is a short neighbour, q is not reached
        a.straight[1] = true;
        EXPECT_EQ(a.graphs().extended[0], (RoundKey{2}));
        // A straight strip has no across rounds of its own and is never one.
        a.straight[0] = true;
        EXPECT_TRUE(across_rounds(0, a.graphs(), a.rounds).empty());
        a.straight[0] = false;
        a.straight[2] = true;
        EXPECT_TRUE(a.graphs().extended[0].empty());
    }
    {
        // Not perpendicular enough, or a q already in the short set.
        Across a({2});
        a.rounds[1].axis = qel::step::normalized(Vec3{1, 0, 0.25});
        EXPECT_TRUE(a.graphs().extended[0].empty());
        Across b({2});
        link(b.pv, b.rounds[0].facets[0], b.rounds[2].facets[0]);
        const RoundGraphs g = b.graphs();
        EXPECT_TRUE(across_rounds(0, g, b.rounds).empty());
        EXPECT_EQ(g.extended[0], (RoundKey{2}));
    }
}

TEST(TorusSearchGraphs, SeedOrderIsByLengthStable) {
    std::vector<Shape> rounds(5);
    const double lens[] = {3, 1, 2, 1, 0.5};
    for (int k = 0; k < 5; ++k)
        rounds[k].len = lens[k];
    EXPECT_EQ(seed_order(rounds), (std::vector<Id>{4, 1, 3, 2, 0}));
    rounds[2].len = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(seed_order(rounds), qel::InternalFault);
}

}  // namespace facet_torus_search_graphs_test
