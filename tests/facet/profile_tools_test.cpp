#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <vector>

#include "qel/core/fault.hpp"
#include "qel/facet/revolve/profile_tools.hpp"
#include "qel/facet/rewrite/provider.hpp"
#include "vec_expect.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_profile_tools_test {

using namespace qel::facet;
using qel::step::Vec2;
using qel::step::Vec3;
namespace step = qel::step;

namespace {

const Vec3 kP{1, 2, 3};   // axis point
const Vec3 kA{0, 0, 1};   // axis direction
constexpr double kTol = 0.01;
constexpr std::uint8_t kAll = kind_cylinder | kind_cone | kind_torus | kind_sphere;

}  // namespace

TEST(PointStats2d, NoSpreadGivesNoLine) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(point_stats_2d({}));
    EXPECT_FALSE(point_stats_2d(std::vector<Vec2>{{1, 2}}));
    EXPECT_FALSE(point_stats_2d(std::vector<Vec2>{{1, 2}, {1, 2}, {1, 2}}));
    EXPECT_FALSE(point_stats_2d(std::vector<Vec2>{{1, 2}, {nan, 0}}));
}

TEST(PointStats2d, LineThroughTheMeanAlongTheLargestSpread) {
    const auto two = point_stats_2d(std::vector<Vec2>{{0, 0}, {2, 2}});
    ASSERT_TRUE(two);
    EXPECT_NEAR(two->n[0], -std::sqrt(0.5), 1e-15);
    EXPECT_NEAR(two->n[1], std::sqrt(0.5), 1e-15);
    EXPECT_EQ(two->p, (Vec2{1, 1}));

    const auto across = point_stats_2d(std::vector<Vec2>{{0, 5}, {1, 5}, {3, 5}});
    ASSERT_TRUE(across);
    EXPECT_EQ(across->n, (Vec2{0, 1}));
    EXPECT_NEAR(across->p[0], 4.0 / 3, 1e-15);

    // Along y: t = pi, so the normal is (-1, cos(pi / 2)).
    const auto along = point_stats_2d(std::vector<Vec2>{{2, 0}, {2, 1}, {2, 4}});
    ASSERT_TRUE(along);
    EXPECT_EQ(along->n[0], -1.0);
    EXPECT_NEAR(along->n[1], 0, 1e-15);
}

TEST(ElementSurface, LineAcrossTheAxisIsAPlaneAndAlongItACylinder) {
    const std::vector<Vec2> disc{{1, 4.001}, {2, 4}, {3, 3.999}};
    const auto plane = element_surface(ProfileLine{{0, 1}, {2, 4}}, disc, kP, kA, kTol, 0);
    ASSERT_TRUE(plane);
    const auto& pl = std::get<step::Plane>(*plane);
    expect_near(pl.origin, {1, 2, 7}, 1e-12);
    EXPECT_EQ(pl.normal, kA);

    const std::vector<Vec2> wall{{2.001, 0}, {2, 1}, {1.999, 3}};
    const auto cyl = element_surface(ProfileLine{{1, 0}, {2, 1}}, wall, kP, kA, kTol, kind_cylinder);
    ASSERT_TRUE(cyl);
    const auto& c = std::get<step::Cylinder>(*cyl);
    EXPECT_EQ(c.origin, kP);  // the axis point itself
    EXPECT_NEAR(c.r, 2, 1e-12);
    // Without cylinders nothing, not even a cone.
    EXPECT_FALSE(element_surface(ProfileLine{{1, 0}, {2, 1}}, wall, kP, kA, kTol, kind_cone));
}

TEST(ElementSurface, PointsHuggingACylinderMoreThanThePlaneGoToTheConeTest) {
    // A short stub, within tol of both z = 4 and r = 2, closer to the cylinder.
    const std::vector<Vec2> stub{{2, 3.995}, {2.001, 4.005}};
    EXPECT_TRUE(std::holds_alternative<step::Plane>(
        *element_surface(ProfileLine{{0, 1}, {2, 4}}, stub, kP, kA, kTol, kind_cone)));
    EXPECT_FALSE(element_surface(ProfileLine{{0, 1}, {2, 4}}, stub, kP, kA, kTol, kAll));
}

TEST(ElementSurface, ConeUpToSlope1143AndWithItsApexOffThePoints) {
    // Normal (1, -k): r = 1 + k z over z in [0, 1].
    for (const double k : {11.43, 11.44, -2.0}) {
        SCOPED_TRACE(k);
        const std::vector<Vec2> pts{{1, 0}, {1 + k * 0.5, 0.5}, {1 + k, 1}};
        const auto s = element_surface(ProfileLine{{1, -k}, {1, 0}}, pts, kP, kA, kTol, kind_cone);
        if (k == 11.44 || k == -2.0) {
            // 11.44 lies within 5 degrees of a plane; -2 runs through the apex.
            EXPECT_FALSE(s);
            continue;
        }
        ASSERT_TRUE(s);
        const auto& cone = std::get<step::Cone>(*s);
        expect_near(cone.origin, {1, 2, 3.5}, 1e-12);
        EXPECT_NEAR(cone.r, 1 + k * 0.5, 1e-12);
        EXPECT_EQ(cone.taper, k);
    }
    // A cone radius of exactly tol at one point is not enough.
    const std::vector<Vec2> to_tol{{kTol, 0}, {1 + kTol, 1}};
    EXPECT_FALSE(element_surface(ProfileLine{{1, -1}, {kTol, 0}}, to_tol, kP, kA, kTol, kind_cone));
}

TEST(ElementSurface, CircleOnTheAxisIsASphereElseATorus) {
    const std::vector<Vec2> sphere_pts{{3, 1}, {0.5, 1 + std::sqrt(8.75)}, {std::sqrt(4.5), 1 - std::sqrt(4.5)}};
    const ProfileCircle centred{3, {0.004, 1}};
    const auto sphere = element_surface(centred, sphere_pts, kP, kA, kTol, kind_sphere);
    ASSERT_TRUE(sphere);
    EXPECT_NEAR(std::get<step::Sphere>(*sphere).r, 3, 1e-12);
    expect_near(std::get<step::Sphere>(*sphere).center, {1, 2, 4}, 1e-12);
    // On the sphere, a torus is never tried.
    EXPECT_FALSE(element_surface(centred, sphere_pts, kP, kA, kTol, kind_torus));
    // Off the sphere with the centre within tol of the axis: nothing either.
    const std::vector<Vec2> off{{3, 1}, {2, 1}};
    EXPECT_FALSE(element_surface(centred, off, kP, kA, kTol, kAll));

    const auto torus = element_surface(ProfileCircle{0.5, {4, -1}}, off, kP, kA, kTol, kind_torus);
    ASSERT_TRUE(torus);
    EXPECT_EQ(std::get<step::Torus>(*torus), (step::Torus{{1, 2, 2}, kA, 4, 0.5}));
    EXPECT_FALSE(element_surface(ProfileCircle{0.5, {4, -1}}, off, kP, kA, kTol, kind_sphere));
    EXPECT_FALSE(element_surface(ProfileCircle{0.5, {-4, -1}}, off, kP, kA, kTol, kind_torus));
}

// A tube of radius 6.4 whose centre circle (radius 0.04) lies just off the
// axis, as a noisy ball gives: its second sheet runs within 2 x 0.04 x r / 6.4
// of the first near the poles. A piece near a pole is refused; the same tube
// round its side, where the sheets lie 0.08 apart, is a torus.
TEST(ElementSurface, TorusPieceStaysClearOfTheSecondSheetOfATubeAcrossTheAxis) {
    const ProfileCircle tube{6.4, {0.04, 0}};
    const auto arc = [&](double from, double to) {
        std::vector<Vec2> pts;
        for (int i = 0; i <= 6; ++i) {
            const double v = (from + (to - from) * i / 6) * std::numbers::pi / 180;
            pts.push_back({tube.c[0] + tube.r * std::cos(v), tube.c[1] + tube.r * std::sin(v)});
        }
        return pts;
    };
    EXPECT_FALSE(element_surface(tube, arc(84, 89), kP, kA, kTol, kind_torus));
    const auto side = element_surface(tube, arc(-20, 20), kP, kA, kTol, kind_torus);
    ASSERT_TRUE(side);
    EXPECT_EQ(std::get<step::Torus>(*side), (step::Torus{{1, 2, 3}, kA, 0.04, 6.4}));
}

TEST(FaceFitsElement, NormalAndEveryVertexMustAgree) {
    // A face on the cylinder r = 2 about z through the origin.
    std::vector<Vec3> pts;
    for (const double t : {0.0, 0.3}) {
        pts.push_back({2 * std::cos(t), 2 * std::sin(t), 0});
        pts.push_back({2 * std::cos(t), 2 * std::sin(t), 1});
    }
    ProviderFace f;
    f.face = 0;
    f.vertices = pts;
    f.centroid = {1.95, 0.3, 0.5};
    std::vector<Vec3> moved = pts;
    moved[3] = {2 + 2 * kTol, 0, 1};
    ProviderFace g = f;
    g.face = 1;
    g.vertices = moved;
    Provider pv;
    pv.faces.push_back(f);
    pv.faces.push_back(g);
    pv.faces.resize(3);
    pv.neighbours = qel::facet::ProviderNeighbours({{}, {}, {}});
    pv.ids = {0, 1};
    std::unordered_map<Id, Vec2, IdHash> normals{{0, {1, 0}}, {1, {1, 0}}};
    ElementFitContext ctx{pv, normals, {0, 0, 0}, {0, 0, 1}, 0.9, kTol};

    const ProfileElement wall = ProfileLine{{1, 0}, {2, 0}};
    EXPECT_TRUE(face_fits_element(ctx, wall, 0));
    EXPECT_FALSE(face_fits_element(ctx, wall, 1));  // one vertex 2 tol off
    EXPECT_FALSE(face_fits_element(ctx, ProfileLine{{0, 1}, {2, 0}}, 0));  // normal across

    EXPECT_THROW(face_fits_element(ctx, wall, 2), qel::InternalFault);
    normals.erase(1);
    EXPECT_THROW(face_fits_element(ctx, wall, 1), qel::InternalFault);
}

TEST(FaceFitsElement, FaceOnATorusElement) {
    // Tube of the torus with major 3 and minor 1 about z: profile circle (3, 0), r 1.
    std::vector<Vec3> pts;
    for (const double phi : {0.1, 0.3})
        for (const double th : {0.0, 0.2}) {
            const double rr = 3 + std::cos(phi);
            pts.push_back({rr * std::cos(th), rr * std::sin(th), std::sin(phi)});
        }
    ProviderFace f;
    f.face = 0;
    f.vertices = pts;
    const double rc = 3 + std::cos(0.2);
    f.centroid = {rc * std::cos(0.1), rc * std::sin(0.1), std::sin(0.2)};
    Provider pv;
    pv.faces.push_back(f);
    pv.neighbours = qel::facet::ProviderNeighbours(std::vector<std::vector<Id>>(1));
    pv.ids = {0};
    const std::unordered_map<Id, Vec2, IdHash> normals{{0, {std::cos(0.2), std::sin(0.2)}}};
    const ElementFitContext ctx{pv, normals, {0, 0, 0}, {0, 0, 1}, 0.99, kTol};
    EXPECT_TRUE(face_fits_element(ctx, ProfileCircle{1, {3, 0}}, 0));
    EXPECT_FALSE(face_fits_element(ctx, ProfileCircle{1.02, {3, 0}}, 0));
    EXPECT_FALSE(face_fits_element(ctx, ProfileCircle{1, {3, 0.5}}, 0));  // direction off
}

TEST(LinesNearPoint, DistanceWithinAQuarterRadiusAndAPointNearTheFoot) {
    // Circle about (0, 0) of radius 4: reach 1.
    const std::vector<Line2d> lines{
        {{-10, 5}, {1, 0}},     // distance 5 = 1.25 r, foot (0, 5)
        {{7, -3}, {-1, 0}},     // distance 3 = 0.75 r, foot (0, -3)
        {{5.01, 0}, {0, 1}},    // distance 5.01: too far
        {{4, 9}, {0, -1}},      // distance 4, foot (4, 0), no point near
    };
    const std::vector<Vec2> pts{{0, 6}, {0, -2}, {4, 1.0001}, {5.01, 0}};
    EXPECT_EQ(lines_near_point(pts, {0, 0}, 4, lines), (std::vector<Line2d>{lines[0], lines[1]}));
    EXPECT_TRUE(lines_near_point({}, {0, 0}, 4, lines).empty());
    const std::vector<Vec2> at_reach{{4, 1}};
    EXPECT_EQ(lines_near_point(at_reach, {0, 0}, 4, lines), (std::vector<Line2d>{lines[3]}));
}

TEST(ScatteredTorusPieces, MarksNearMissesOnly) {
    const double tol = 0.01;
    const auto piece = [](Id id, double dx, double major, double minor) {
        return TorusPiece{id, {dx, 0, 0}, major, minor};
    };
    EXPECT_TRUE(scattered_torus_pieces({}, tol).empty());
    // Identical, within 2 tol, and a tenth of the smaller minor radius or more apart: unmarked.
    const std::vector<TorusPiece> apart{piece(1, 0, 5, 1), piece(2, 0, 5, 1), piece(3, 0.01, 5.004, 1.004),
                                        piece(9, 0.0, 5.1, 1.2)};
    EXPECT_TRUE(scattered_torus_pieces(std::vector<TorusPiece>{apart[0], apart[1]}, tol).empty());
    EXPECT_TRUE(scattered_torus_pieces(std::vector<TorusPiece>{apart[0], apart[2]}, tol).empty());
    EXPECT_TRUE(scattered_torus_pieces(std::vector<TorusPiece>{apart[0], apart[3]}, tol).empty());

    // 7 and 8 both miss 5 narrowly (and each other); every id is held once.
    const std::vector<TorusPiece> near{piece(5, 0, 5, 1), piece(7, 0.03, 5, 1), piece(8, 0, 5.05, 1),
                                       piece(11, 40, 5, 1)};
    const auto marked = scattered_torus_pieces(near, tol);
    EXPECT_EQ(marked.size(), 3u);
    for (const Id id : {5, 7, 8}) EXPECT_TRUE(marked.contains(id));
}

}  // namespace facet_profile_tools_test
