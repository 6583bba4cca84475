#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "qel/facet/force/meeting_point.hpp"
#include "vec_expect.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_force_meeting_point_test {

using namespace qel::facet;
using qel::step::Cylinder;
using qel::step::HeightField;
using qel::step::Plane;
using qel::step::Sphere;
using qel::step::Surface;
using qel::step::Vec3;

namespace {

std::optional<Vec3> meet(const std::vector<Surface>& surfaces, const Vec3& start) {
    std::vector<const Surface*> refs;
    for (const Surface& s : surfaces) refs.push_back(&s);
    return meeting_point(refs, start);
}

TEST(MeetingPoint, PlanesMeetAtTheirCommonPointOrMidway) {
    // Two parallel planes one apart: the compromise is the midway plane (the
    // damping leaves the nearly singular solve a few 1e-8 of rounding).
    const auto mid = meet({Plane{{0, 0, 0}, {0, 0, 1}}, Plane{{0, 0, 1}, {0, 0, 1}}}, {0.2, 0.4, 0.3});
    ASSERT_TRUE(mid);
    expect_near(*mid, {0.2, 0.4, 0.5}, 1e-6);
    // Three perpendicular planes: their corner, from any start.
    const std::vector<Surface> corner{Plane{{1, 0, 0}, {1, 0, 0}}, Plane{{0, 2, 0}, {0, 1, 0}},
                                      Plane{{0, 0, 3}, {0, 0, -1}}};
    for (const Vec3& start : {Vec3{0, 0, 0}, Vec3{-5, 7, 11}}) {
        const auto q = meet(corner, start);
        ASSERT_TRUE(q);
        expect_near(*q, {1, 2, 3}, 1e-9);
    }
    // One plane: the orthogonal projection.
    const auto proj = meet({Plane{{0, 0, 1}, {0, 0, 1}}}, {3, 4, 5});
    ASSERT_TRUE(proj);
    expect_near(*proj, {3, 4, 1}, 1e-12);
}

TEST(MeetingPoint, CylinderAndPlaneAcrossItsAxisMeetOnTheirCircle) {
    const auto q = meet({Cylinder{{0, 0, 0}, {0, 0, 1}, 2}, Plane{{0, 0, 1}, {0, 0, 1}}}, {3, 0.5, 1.7});
    ASSERT_TRUE(q);
    // The circle point nearest the start lies in the start's direction from the axis.
    const double a = std::atan2(0.5, 3);
    expect_near(*q, {2 * std::cos(a), 2 * std::sin(a), 1}, 1e-7);
}

TEST(MeetingPoint, NoAnswerWhereAClosestPointIsUndefined) {
    EXPECT_FALSE(meet({Cylinder{{0, 0, 0}, {0, 0, 1}, 2}}, {0, 0, 5}));
    EXPECT_FALSE(meet({Sphere{{1, 1, 1}, 2}}, {1, 1, 1}));
}

TEST(MeetingPoint, SampledKindsTakeNoPartAndASurfacePointStays) {
    HeightField hf;
    hf.nu = hf.nv = 4;
    hf.h.assign(16, 0.0);
    EXPECT_EQ(meet({}, {1, 2, 3}), (Vec3{1, 2, 3}));
    EXPECT_EQ(meet({hf}, {1, 2, 3}), (Vec3{1, 2, 3}));
    // A point on the sphere uses the sphere's normal with offset 0.
    EXPECT_EQ(meet({Sphere{{0, 0, 0}, 2}}, {0, 0, 2}), (Vec3{0, 0, 2}));
}

}  // namespace

}  // namespace facet_force_meeting_point_test
