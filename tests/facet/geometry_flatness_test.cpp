// How far a curved surface bends over the points it carries: a surface as flat
// as the tolerance there is no evidence against a plane.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "qel/facet/geometry/flatness.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_geometry_flatness_test {

namespace {

namespace step = qel::step;
using qel::facet::bends_within;
using qel::facet::covered_sweep;
using step::Vec3;

constexpr double kTol = 0.01;
constexpr double kDeg = std::numbers::pi / 180;

// Points on the circle of radius r about z, at the given angles (degrees) and
// at heights 0 and 1.
std::vector<Vec3> on_circle(double r, std::vector<double> degrees) {
    std::vector<Vec3> out;
    for (double d : degrees)
        for (double z : {0.0, 1.0}) out.push_back({r * std::cos(d * kDeg), r * std::sin(d * kDeg), z});
    return out;
}

TEST(Flatness, CoveredSweepIsTheSmallestArcHoldingEveryAngle) {
    const struct {
        std::vector<double> degrees;
        double sweep;
    } cases[] = {
        {{}, 0},
        {{10}, 0},
        {{-20, 30, 5}, 50},
        {{179, -179}, 2},          // across the wrap
        {{0, 90, 180, 270}, 270},  // all round: the widest gap is left out
        {{0, 721}, 1},
    };
    for (const auto& c : cases) {
        std::vector<double> rad;
        for (double d : c.degrees) rad.push_back(d * kDeg);
        EXPECT_NEAR(covered_sweep(rad), c.sweep, 1e-9) << c.degrees.size();
    }
    EXPECT_EQ(covered_sweep(std::vector<double>{std::nan(""), 0.5}), 0);
}

TEST(Flatness, OnlySurfacesThatBendWithinTolOverThePointsAreFlat) {
    const step::Cylinder wide{{0, 0, 0}, {0, 0, 1}, 300};
    const step::Cylinder hole{{0, 0, 0}, {0, 0, 1}, 0.3};
    const struct {
        std::string what;
        step::Surface s;
        std::vector<Vec3> pts;
        bool flat;
    } cases[] = {
        // 300 over 0.6 degrees bends 0.0041; over 1 degree 0.0114.
        {"wide cylinder, narrow patch", wide, on_circle(300, {-0.3, 0.1, 0.3}), true},
        {"wide cylinder, wider patch", wide, on_circle(300, {-0.5, 0.5}), false},
        {"patch across the seam", wide, on_circle(300, {179.8, -179.8}), true},
        {"drilled hole", hole, on_circle(0.3, {0, 120, 240}), false},
        // A cone measured at its widest point: 1.2 over 15 degrees bends 0.0103.
        {"cone", step::Cone{{0, 0, 0}, {0, 0, 1}, 1, 0.2}, on_circle(1.2, {0, 15}), false},
        {"narrow cone", step::Cone{{0, 0, 0}, {0, 0, 1}, 1, 0.2}, on_circle(1.2, {0, 10}), true},
        // A sphere of 100 over a cap of half angle 0.5 degrees bends 0.0038.
        {"sphere cap", step::Sphere{{0, 0, -100}, 100},
         {{0, 0, 0}, {100 * std::sin(0.5 * kDeg), 0, 100 * std::cos(0.5 * kDeg) - 100}}, true},
        {"ball", step::Sphere{{0, 0, 0}, 1}, {{1, 0, 0}, {0, 1, 0}}, false},
        // Both bends of a torus add up.
        {"flat torus", step::Torus{{0, 0, 0}, {0, 0, 1}, 200, 100},
         {{300, 0, 0}, {300 * std::cos(0.2 * kDeg), 300 * std::sin(0.2 * kDeg), 0}}, true},
        {"torus", step::Torus{{0, 0, 0}, {0, 0, 1}, 2, 1}, {{3, 0, 0}, {2, 0, 1}}, false},
        {"plane", step::Plane{{0, 0, 0}, {0, 0, 1}}, {{0, 0, 0}}, false},
        {"no points", wide, {}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(bends_within(c.s, c.pts, kTol), c.flat) << c.what;
}

}  // namespace

}  // namespace facet_geometry_flatness_test
