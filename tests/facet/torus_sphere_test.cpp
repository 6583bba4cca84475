/*
 * Checks sphere fitting, the largest deviation of points from spheres and tori, the gathering of
 * candidate points from rounds, and the joining of two rounds into a ball. Expected values come
 * from geometry with a known answer: ball_point samples one fixed ball, and band turns such
 * samples into provider facets plus a Shape that lists their ids. A Shape's facets are therefore
 * only meaningful with the Provider they were added to, which is why each test builds its own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "qel/core/fault.hpp"
#include "qel/facet/torus/fit_cache.hpp"
#include "torus_fixtures.hpp"
#include "vec_expect.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_torus_sphere_test {

using namespace qel::facet;
using qel::step::Vec3;
using qel::test::add_facet;
using qel::test::rad;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

const Vec3 kCentre{0.4, -1.2, 2.0};
constexpr double kRadius = 3.0;

// Point of the ball at latitude / longitude (degrees) about the given pole.
Vec3 ball_point(const Vec3& pole, double lat, double lon) {
    // The pole must be a unit vector. Crossing it with x, or with y once it leans close to x,
    // keeps the product well away from zero, so e1, e2 and the pole form a right-handed unit
    // frame.
    const Vec3 e1 = qel::step::unit_or_zero(qel::step::cross(std::fabs(pole[0]) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0}, pole));
    const Vec3 e2 = qel::step::cross(pole, e1);
    Vec3 d = qel::step::scale(pole, std::sin(rad(lat)));
    d = qel::step::add(d, qel::step::scale(e1, std::cos(rad(lat)) * std::cos(rad(lon))));
    d = qel::step::add(d, qel::step::scale(e2, std::cos(rad(lat)) * std::sin(rad(lon))));
    return qel::step::add(kCentre, qel::step::scale(d, kRadius));
}

// The round of the ball's equatorial band about `pole`: two rows of 24 quads
// between latitudes -10 and 10.
Shape band(Provider& pv, const Vec3& pole) {
    Shape s;
    for (double lat : {-10.0, 0.0})
        for (int j = 0; j < 24; ++j) {
            const double a = 15.0 * j, b = 15.0 * (j + 1);
            // Corners run east along the lower latitude and back along the upper one, which is
            // counter-clockwise seen from outside the ball.
            s.facets.push_back(add_facet(pv, {ball_point(pole, lat, a), ball_point(pole, lat, b),
                                              ball_point(pole, lat + 10, b), ball_point(pole, lat + 10, a)}));
        }
    s.axis = pole;
    s.centre = kCentre;
    s.r = s.r_mid = kRadius;
    s.sweep = 360;
    s.full = true;
    s.sense = 1;
    return s;
}

}  // namespace

TEST(FitSphere, SampledBallComesBack) {
    std::vector<Vec3> points;
    // Nine latitudes from -80 to 80 with 12 points each; adding i to the longitude staggers the
    // rows, so they do not line up along meridians.
    for (int i = -4; i <= 4; ++i)
        for (int j = 0; j < 12; ++j)
            points.push_back(ball_point({0, 0, 1}, 20.0 * i, 30.0 * j + i));
    const auto fit = fit_sphere(points);
    ASSERT_TRUE(fit);
    expect_near(fit->center, kCentre, 1e-9);
    EXPECT_NEAR(fit->r, kRadius, 1e-9);
    EXPECT_LT(fit->max_dev, 1e-9);
    EXPECT_FALSE(fit_sphere({}));
    // Points on a plane: no sphere.
    EXPECT_FALSE(fit_sphere(std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}));
}

TEST(MaxDeviation, MeasuresAgainstTheFittedRadiusAndSkipsNaN) {
    SphereForm sphere;
    sphere.centre = {0, 0, 0};
    sphere.r = 2;
    // The first point tells the radii apart: it is 0 off r = 2 but 0.5 off r_use, so measuring
    // against r_use would return 0.5 instead of 0.25.
    sphere.r_use = 2.5;
    const std::vector<Vec3> points{{2, 0, 0}, {0, 0, 2.25}, {kNaN, 0, 0}};
    EXPECT_DOUBLE_EQ(max_deviation(sphere, points), 0.25);
    EXPECT_EQ(max_deviation(sphere, std::vector<Vec3>{}), 0.0);
    EXPECT_EQ(max_deviation(sphere, std::vector<Vec3>{{kNaN, kNaN, kNaN}}), 0.0);

    TorusForm torus;
    torus.centre = {0, 0, 0};
    torus.axis = {0, 0, 1};
    torus.major = 4;
    torus.minor = 1;
    torus.minor_use = 3;
    // The first point is 5 - 4 = 1 out from the major circle and 0.75 up, so 1.25 from it and 0.25
    // off the minor radius. The second lies exactly on the tube. Against minor_use the result
    // would be 2.
    EXPECT_DOUBLE_EQ(max_deviation(torus, std::vector<Vec3>{{5, 0, 0.75}, {0, -3, 0}, {kNaN, 1, 1}}), 0.25);
}

TEST(TorusCandidateStep, VerticesOfTheRoundsInKeyOrder) {
    Provider pv;
    const Id a = add_facet(pv, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    const Id b = add_facet(pv, {{2, 0, 0}, {3, 0, 0}, {2, 1, 0}});
    std::vector<Shape> rounds(3);
    rounds[0].facets = {b};
    rounds[2].facets = {a, b};
    // The key lists 2 before 0, yet round 0 comes first: b, then a and b of round 2. Facet b, held
    // by both rounds, contributes its vertices twice.
    const auto points = torus_candidate_step(pv, rounds, {2, 0});
    EXPECT_EQ(std::vector<Vec3>(points.begin(), points.end()),
              (std::vector<Vec3>{{2, 0, 0}, {3, 0, 0}, {2, 1, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0},
                                 {3, 0, 0}, {2, 1, 0}}));
    EXPECT_TRUE(torus_candidate_step(pv, rounds, {1}).empty());
    EXPECT_TRUE(torus_candidate_step(pv, rounds, {}).empty());
    // With three rounds, index 3 is the first one out of range.
    EXPECT_THROW(torus_candidate_step(pv, rounds, {3}), qel::InternalFault);
    // Round 0 still lists b after this, so gathering its points meets an id without a face.
    pv.faces.reset(b);
    try {
        torus_candidate_step(pv, rounds, {0});
        FAIL() << "a removed facet must fault";
    } catch (const qel::InternalFault& f) {
        EXPECT_EQ(std::string(f.what()), "provider face");
    }
}

TEST(TorusCandidateStep, PointListsAreReusedAndTheRoomiestKept) {
    Provider pv;
    const Id a = add_facet(pv, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    std::vector<Shape> rounds(1);
    rounds[0].facets = {a, a, a, a};

    // A reused list is emptied first; short of room, it grows by half at least.
    qel::returned_array<Vec3> list(5, Vec3{9, 9, 9});
    // Four times a triangle makes 12 points, more than the room of 10; growth by half gives the 15
    // expected below, where an exact fit would stop at 12.
    list.reserve(10);
    ASSERT_EQ(list.capacity(), 10u);
    fill_candidate_points(pv, rounds, {0}, list);
    EXPECT_EQ(list, torus_candidate_step(pv, rounds, {0}));
    EXPECT_GE(list.capacity(), 15u);

    // Two kept of three given: the roomiest, handed out roomiest first and empty.
    PointLists lists(2);
    // The list of 20 arrives when 10 and 30 already fill both places, so it has to displace the
    // 10. The third take finds nothing kept and gets a list without room.
    for (const std::size_t room : {10u, 30u, 20u}) {
        qel::returned_array<Vec3> l;
        l.reserve(room);
        l.resize(3);
        lists.give(std::move(l));
    }
    for (const std::size_t room : {30u, 20u, 0u}) {
        const qel::returned_array<Vec3> l = lists.take();
        EXPECT_EQ(l.capacity(), room);
        EXPECT_TRUE(l.empty());
    }
}

TEST(SphereOfRounds, BandsAboutDifferentAxesMakeABall) {
    Provider pv;
    std::vector<Shape> rounds;
    rounds.push_back(band(pv, {0, 0, 1}));
    rounds.push_back(band(pv, {1, 0, 0}));
    rounds.push_back(band(pv, {0, std::sin(rad(7)), std::cos(rad(7))}));  // 7 degrees from the first
    rounds.push_back(band(pv, {0, 1, 0}));
    // Only the stated radius changes, to 3.33; the facets still lie on the ball, so the refusal
    // below comes from the radius and not from the points.
    rounds.back().r = kRadius * 1.11;
    rounds.emplace_back();
    rounds.emplace_back();
    rounds[5].axis = {1, 0, 0};
    const RoundFitContext context{pv, rounds, 0.05};

    const MaybeScored ball = sphere_of_rounds(context, {0, 1});
    ASSERT_TRUE(ball);
    const auto& sphere = std::get<SphereForm>(ball->candidate);
    expect_near(sphere.centre, kCentre, 1e-9);
    EXPECT_NEAR(sphere.r, kRadius, 1e-9);
    EXPECT_EQ(sphere.r_use, snap_fitted_radius(sphere.r, 0.05, kRadiusStep));
    EXPECT_NEAR(sphere.r_use, kRadius, 1e-12);
    EXPECT_EQ(ball->score, sphere.dev);
    EXPECT_LE(sphere.dev, 1e-9);
    EXPECT_TRUE(sphere.faces.empty() && sphere.rounds.empty() && !sphere.inward);

    EXPECT_FALSE(sphere_of_rounds(context, {0, 2}));  // axes within 8 degrees
    EXPECT_FALSE(sphere_of_rounds(context, {0, 3}));  // a round radius 11 % off
    EXPECT_FALSE(sphere_of_rounds(context, {4, 5}));  // no facets, no points
    // Quads of 15 x 10 degrees: centroids lie about 0.035 inside the ball.
    EXPECT_FALSE(sphere_of_rounds({pv, rounds, 0.003}, {0, 1}));
    // The vertices lie on the ball to within 1e-9, so the facets' centroids decide here. A depth
    // of 0.035 is refused at tolerance 0.003 and accepted at 0.004, consistent with a limit of ten
    // times the tolerance.
    EXPECT_TRUE(sphere_of_rounds({pv, rounds, 0.004}, {0, 1}));
}

}  // namespace facet_torus_sphere_test
