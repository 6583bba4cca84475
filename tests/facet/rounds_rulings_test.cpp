#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "qel/facet/rounds/rulings.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_rounds_rulings_test {

using namespace qel::facet;
using qel::step::Vec3;

namespace {

constexpr double kDeg = std::numbers::pi / 180;

// A provider of the given vertex polygons (no neighbours) and a round over all of them.
struct Round {
    Provider provider;
    Shape shape;

    explicit Round(const std::vector<std::vector<Vec3>>& polygons) {
        for (const auto& poly : polygons) {
            ProviderFace f;
            f.face = provider.faces.size();
            f.vertices = poly;
            shape.facets.push_back(f.face);
            provider.ids.push_back(f.face);
            provider.faces.push_back(f);
            provider.neighbours.push_back();
        }
        shape.axis = {0, 0, 1};
        shape.len = 1;
    }
};

// Quads on the circle of radius 1 between the given angles, their long edges
// along z from 0 to 1; the long edges of facet k lean by lean[k] degrees
// towards +x.
Round strip(const std::vector<double>& edges, const std::vector<double>& lean = {}) {
    std::vector<std::vector<Vec3>> polys;
    for (std::size_t k = 0; k + 1 < edges.size(); ++k) {
        const double a = edges[k] * kDeg, b = edges[k + 1] * kDeg;
        const double dx = k < lean.size() ? std::tan(lean[k] * kDeg) : 0;
        polys.push_back({{std::cos(a), std::sin(a), 0},
                         {std::cos(b), std::sin(b), 0},
                         {std::cos(b) + dx, std::sin(b), 1},
                         {std::cos(a) + dx, std::sin(a), 1}});
    }
    return Round(polys);
}

// Cone round of taper 0.05 over `count` facets of a `sweep`-degree strip.
Round false_cone(std::size_t count, double sweep, const std::vector<double>& lean = {}) {
    std::vector<double> edges;
    for (std::size_t k = 0; k <= count; ++k) edges.push_back(sweep * static_cast<double>(k) / static_cast<double>(count));
    Round r = strip(edges, lean);
    r.shape.taper = 0.05;
    r.shape.sweep = sweep;
    return r;
}

// Needle triangles from the apex (0, 0, 0) to (tan phi, offset, 1) for each phi,
// the offsets alternating +skew and -skew: with skew 0 the rulings meet in the apex.
Round fan(const std::vector<double>& phis, double skew = 0) {
    std::vector<std::vector<Vec3>> polys;
    double sign = 1;
    for (const double phi : phis) {
        const double t = std::tan(phi * kDeg);
        const double y = sign * skew;
        sign = -sign;
        polys.push_back({{0, y, 0}, {t, y, 1}, {t, y + 0.02, 1}});
    }
    Round r(polys);
    r.shape.r = r.shape.r_mid = 3;  // longer than it is wide: len 1 < r
    r.shape.sweep = 30;
    r.shape.centre = {0.123, 0, 0.5};
    return r;
}

}  // namespace

TEST(FacetRulings, EdgeMostAlongTheAxisOfEachFacet) {
    // Both long edges run along z; of equal ones the later (running down, flipped up) is kept.
    const Round straight = strip({0, 10});
    const auto rulings = facet_rulings(straight.provider, straight.shape);
    ASSERT_EQ(rulings.size(), 1u);
    EXPECT_EQ(rulings[0].midpoint, (Vec3{1, 0, 0.5}));
    EXPECT_EQ(rulings[0].direction, (Vec3{0, 0, 1}));
    const Round leaning = strip({0, 10}, {3});
    const Vec3 d = facet_rulings(leaning.provider, leaning.shape).at(0).direction;
    EXPECT_NEAR(d[0], std::sin(3 * kDeg), 1e-12);
    EXPECT_NEAR(d[2], std::cos(3 * kDeg), 1e-12);
    // A round longer than four times every edge's rise gives no ruling.
    Round tall = strip({0, 10});
    tall.shape.len = 4.5;
    EXPECT_TRUE(facet_rulings(tall.provider, tall.shape).empty());
    EXPECT_EQ(ruling_spread({}), 0.0);
}

TEST(ParallelRulings, TaperAndSweepAgainstRulingSpread) {
    struct Case {
        std::size_t facets;
        double sweep;
        std::vector<double> lean;
        bool expected;
    };
    const Case cases[] = {
        {8, 60, {}, true},             // alpha x s = 2.86 x 0.5 = 1.43: parallel where a cone would turn
        {7, 60, {}, false},            // too few rulings
        {8, 60, {0.2, -0.2}, false},   // spread 0.2 degrees
        {8, 60, {0.05, -0.05}, true},  // spread 0.05 degrees
        {8, 40, {}, false},            // alpha x s = 0.98: the cone itself would hardly turn them
        {12, 40, {}, false},
    };
    for (const Case& c : cases) {
        const Round r = false_cone(c.facets, c.sweep, c.lean);
        EXPECT_EQ(has_parallel_rulings(r.provider, r.shape), c.expected) << c.facets << " facets, sweep " << c.sweep;
    }
    Round cylinder = false_cone(8, 60);
    cylinder.shape.taper = 0;
    EXPECT_FALSE(has_parallel_rulings(cylinder.provider, cylinder.shape));
}

TEST(ConeFan, SpreadAndApexDecide) {
    struct Case {
        double spread;  // rulings at -spread .. +spread degrees
        double skew;    // 0: they meet in one apex
        bool expected;
    };
    const Case cases[] = {
        {30, 0, true},
        {30, 0.3, true},  // spread above 20: a fan wherever the apex lies
        {10, 0, true},    // apex_miss 0 <= 0.06 len
        {10, 0.3, false}, // apex_miss near 0.3 > 0.06 len
        {3, 0, false},    // spread 3 <= 4
    };
    for (const Case& c : cases) {
        const Round r = fan({-c.spread, -c.spread / 2, 0, c.spread / 2, c.spread}, c.skew);
        EXPECT_NEAR(ruling_spread(facet_rulings(r.provider, r.shape)), c.spread, 1e-9);
        EXPECT_EQ(is_cone_fan(r.provider, r.shape), c.expected) << c.spread << " " << c.skew;
    }
}

TEST(ConeFan, NeverForConesFullSnappedOrQuarterTurnRounds) {
    const Round base = fan({-30, -15, 0, 15, 30});
    ASSERT_TRUE(is_cone_fan(base.provider, base.shape));
    auto variant = [&](auto change) {
        Round r = base;
        change(r.shape);
        return is_cone_fan(r.provider, r.shape);
    };
    EXPECT_FALSE(variant([](Shape& s) { s.taper = 2e-6; }));
    EXPECT_FALSE(variant([](Shape& s) { s.full = true; }));
    EXPECT_FALSE(variant([](Shape& s) { s.axis_snapped = true; }));
    EXPECT_FALSE(variant([](Shape& s) { s.sweep = 90; }));
    // len >= r: only a round of at least 12 rulings can be a fan.
    EXPECT_FALSE(variant([](Shape& s) { s.r = 0.5; s.r_mid = 0.8; }));
    const Round one = fan({30});
    EXPECT_FALSE(is_cone_fan(one.provider, one.shape));
}

// Rulings that are all parallel leave the apex open (a singular system); two
// opposite rulings across the axis still spread 90 degrees, so a short round
// of them is a fan.
TEST(ConeFan, SingularApexSystemStillAFanWhenWide) {
    Round r({{{0, 0, 0}, {1, 0, 0}, {1, 0.01, 0}}, {{0, 0, 0}, {-1, 0, 0}, {-1, -0.01, 0}}});
    r.shape.len = 0;
    r.shape.r = r.shape.r_mid = 3;
    r.shape.sweep = 30;
    EXPECT_NEAR(ruling_spread(facet_rulings(r.provider, r.shape)), 90, 1e-9);
    EXPECT_TRUE(is_cone_fan(r.provider, r.shape));
}

TEST(ConeFan, TraceLineWhenSpreadAboveFour) {
    const Round r = fan({-30, -15, 0, 15, 30});
    setenv("QF_TRACE", "", 1);
    testing::internal::CaptureStdout();
    is_cone_fan(r.provider, r.shape);
    const Round narrow = fan({-3, 0, 3});
    is_cone_fan(narrow.provider, narrow.shape);
    const std::string out = testing::internal::GetCapturedStdout();
    unsetenv("QF_TRACE");
    EXPECT_EQ(out,
              "cone fan? n=5 r=30.000 sweep=30.0 len=10.000 spread=30.0 apex_miss/len=0.0000 at [1.2, 0.0, 5.0]\n");
}

}  // namespace facet_rounds_rulings_test
