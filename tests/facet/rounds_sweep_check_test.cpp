#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <numbers>
#include <span>
#include <utility>
#include <vector>

#include "qel/facet/geometry/linalg.hpp"
#include "qel/facet/rounds/detect.hpp"
#include "qel/facet/rounds/sweep_check.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_rounds_sweep_check_test {

using namespace qel::facet;
using qel::step::Vec3;

namespace {

constexpr double kDeg = std::numbers::pi / 180;

// A cylinder round of radius 1 about the z axis through the origin (boss).
Shape round_about_z() {
    Shape s;
    s.axis = {0, 0, 1};
    axis_frame(s.axis, s.u, s.v);
    s.r_mid = 1;
    s.sense = 1;
    return s;
}

// Point at `deg` degrees from the round's u towards its v, at `radius` and height z.
Vec3 at(const Shape& s, double deg, double radius, double z) {
    const double c = std::cos(deg * kDeg), n = std::sin(deg * kDeg);
    return {radius * (c * s.u[0] + n * s.v[0]), radius * (c * s.u[1] + n * s.v[1]), z};
}

// Hand-made faces view points kept here for the whole run.
std::span<const Vec3> kept(std::vector<Vec3> pts) {
    static std::deque<std::vector<Vec3>> store;
    store.push_back(std::move(pts));
    return store.back();
}

// A quad from angle a to b, its normal the radial direction at the middle,
// tilted by `lean` degrees towards +z.
ProviderFace quad(const Shape& s, double a, double b, double lean = 0, double radius = 1) {
    ProviderFace f;
    f.vertices = kept({at(s, a, radius, 0), at(s, b, radius, 0), at(s, b, radius, 1), at(s, a, radius, 1)});
    const Vec3 radial = at(s, (a + b) / 2, 1, 0);
    f.normal = {radial[0] * std::cos(lean * kDeg), radial[1] * std::cos(lean * kDeg), std::sin(lean * kDeg)};
    return f;
}

}  // namespace

TEST(ShapeSweepCheck, NormalMustFollowTheWall) {
    const Shape s = round_about_z();
    EXPECT_TRUE(shape_sweep_check(s, quad(s, 0, 10)).ok);
    EXPECT_TRUE(shape_sweep_check(s, quad(s, 0, 10, 5.7)).ok);
    EXPECT_FALSE(shape_sweep_check(s, quad(s, 0, 10, 6)).ok);
    EXPECT_FALSE(shape_sweep_check(s, quad(s, 0, 10, -6)).ok);
    // On a cone of fit slope 1 the outer wall's normal leans down by 45 degrees.
    Shape cone = s;
    cone.fit_taper = 1;
    EXPECT_TRUE(shape_sweep_check(cone, quad(s, 0, 10, -45)).ok);
    EXPECT_FALSE(shape_sweep_check(cone, quad(s, 0, 10, 45)).ok);
    cone.sense = -1;
    EXPECT_TRUE(shape_sweep_check(cone, quad(s, 0, 10, 45)).ok);
}

TEST(ShapeSweepCheck, FaceMustCoverLessThanAQuarterTurn) {
    const Shape s = round_about_z();
    ProviderFace exact;
    exact.vertices = kept({s.u, s.v, qel::step::add(s.v, s.axis), qel::step::add(s.u, s.axis)});
    exact.normal = qel::step::normalized(qel::step::add(s.u, s.v));
    EXPECT_FALSE(shape_sweep_check(s, exact).ok);
    EXPECT_TRUE(shape_sweep_check(s, quad(s, 0, 89.9)).ok);
    EXPECT_TRUE(shape_sweep_check(s, quad(s, 350, 379.9)).ok);  // across the start of the angles
    EXPECT_FALSE(shape_sweep_check(s, quad(s, 300, 395)).ok);
    ProviderFace none;
    none.normal = {1, 0, 0};
    EXPECT_FALSE(shape_sweep_check(s, none).ok);
}

TEST(ShapeSweepCheck, DeviationIsTheWorstVertexOffTheRadiusModel) {
    Shape s = round_about_z();
    const SweepCheck off = shape_sweep_check(s, quad(s, 0, 10, 0, 1.3));
    EXPECT_TRUE(off.ok);
    EXPECT_NEAR(off.deviation, 0.3, 1e-12);
    // The unsnapped model: r_mid + fit_taper x height from the centre.
    s.fit_taper = 0.1;
    s.centre = {0, 0, 0.5};
    ProviderFace f = quad(s, 0, 10);
    f.normal = qel::step::normalized({f.normal[0], f.normal[1], -0.1});
    const SweepCheck cone = shape_sweep_check(s, f);
    EXPECT_TRUE(cone.ok);
    EXPECT_NEAR(cone.deviation, 0.05, 1e-12);
}

}  // namespace facet_rounds_sweep_check_test
