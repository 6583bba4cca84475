#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "qel/facet/pipeline/stage_b/fan_cones.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "trace_capture.hpp"
#include "turned_parts.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_stage_b_fan_cones_test {

using namespace qel::facet;
using qel::step::Vec2;
using qel::test::count_of;
using qel::test::turned_part;
using qel::test::TurnedOptions;

namespace {

constexpr double kTol = 0.01;
constexpr double kDeg = std::numbers::pi / 180;

// A shaft of radius 1 whose lower end is a point of the given half angle (a
// fan of `around` triangles) and whose top is a flat fan.
qel::test::TurnedPart pointed_shaft(unsigned around, double half_deg = 59, const TurnedOptions& more = {}) {
    TurnedOptions o = more;
    o.around = around;
    o.sectors = more.sectors == 48 ? around : more.sectors;
    const double tip = 1 / std::tan(half_deg * kDeg);
    return turned_part({{0, 0}, {1, tip}, {1, tip + 3}, {0, tip + 3}}, o);
}

struct FanRun {
    RecognitionResult result;
    std::string trace;
};

FanRun run(qel::test::TurnedPart& part, double tol = kTol) {
    FanRun r;
    r.trace = qel::test::traced([&] { fan_cones(part.p, tol, r.result); });
    return r;
}

const qel::step::Cone* only_cone(const Polyhedron& p) {
    const qel::step::Cone* found = nullptr;
    for (const auto& f : p.faces)
        if (f && std::holds_alternative<qel::step::Cone>(f->surface)) {
            if (found) return nullptr;
            found = &std::get<qel::step::Cone>(f->surface);
        }
    return found;
}

}  // namespace

TEST(FanCones, PointOfAShaftBecomesOneConeAndItsFlatTopStays) {
    auto part = pointed_shaft(24);
    const FanRun r = run(part);
    EXPECT_EQ(r.result.cones, 1u);
    const auto* cone = only_cone(part.p);
    ASSERT_NE(cone, nullptr);
    EXPECT_EQ(cone->axis, (qel::step::Vec3{0, 0, 1}));
    EXPECT_NEAR(std::atan(cone->taper) / kDeg, 59, 0.5);
    EXPECT_NEAR(cone->r - cone->taper * cone->origin[2], 0, 1e-9);  // zero radius at the tip
    EXPECT_TRUE(bad_edges(part.p.faces).empty());
    EXPECT_NE(r.trace.find("fan cone: apex [0.000, 0.000, 0.000] mm, 24 triangles, half angle 59."), std::string::npos)
        << r.trace;
    EXPECT_EQ(count_of(r.trace, "fan?"), 0u) << r.trace;  // a flat fan is passed over silently
}

TEST(FanCones, SevenTrianglesAreNeverACandidateEightCanBe) {
    auto seven = pointed_shaft(7);
    EXPECT_EQ(run(seven).result.cones, 0u);
    auto eight = pointed_shaft(8);
    EXPECT_EQ(run(eight).result.cones, 1u);
}

TEST(FanCones, RejectedFansAreTracedFromTwentyFaces) {
    auto nineteen = pointed_shaft(19, 85);  // too blunt a point
    const FanRun quiet = run(nineteen);
    EXPECT_EQ(quiet.result.cones, 0u);
    EXPECT_EQ(count_of(quiet.trace, "fan?"), 0u) << quiet.trace;
    auto twenty = pointed_shaft(20, 85);
    const FanRun loud = run(twenty);
    EXPECT_EQ(count_of(loud.trace, "fan?"), 1u) << loud.trace;
    EXPECT_NE(loud.trace.find("20 faces: half angle 85.00"), std::string::npos) << loud.trace;
}

TEST(FanCones, EachReasonIsGiven) {
    // Too sharp a point.
    auto sharp = pointed_shaft(24, 8);
    EXPECT_NE(run(sharp).trace.find("faces: half angle 8.00"), std::string::npos);

    // An open fan: the shaft is built over 22 of 24 sectors only.
    TurnedOptions open;
    open.sectors = 22;
    auto part = pointed_shaft(24, 59, open);
    EXPECT_NE(run(part).trace.find("22 faces: rim not closed"), std::string::npos);

    // A point that bends on smoothly into a second cone: no sharp rim.
    const double z1 = 1 / std::tan(59 * kDeg), z2 = z1 + 0.6 / std::tan(57 * kDeg);
    auto smooth = turned_part({{0, 0}, {1, z1}, {1.6, z2}, {1.6, 3}, {0, 3}}, TurnedOptions{24, 24, {0, 0, 0}, {0, 0, 1}, false});
    const FanRun r = run(smooth);
    EXPECT_EQ(r.result.cones, 0u);
    EXPECT_NE(r.trace.find("24 faces: bends "), std::string::npos) << r.trace;
    EXPECT_NE(r.trace.find("° at the rim"), std::string::npos);
}

TEST(FanCones, AxisWithinADegreeOfACoordinateAxisIsSetOntoIt) {
    for (const double tilt : {0.5, 1.5}) {
        TurnedOptions o;
        o.axis = {std::sin(tilt * kDeg), 0, std::cos(tilt * kDeg)};
        auto part = pointed_shaft(24, 59, o);
        SCOPED_TRACE(run(part, 0.05).trace);
        const auto* cone = only_cone(part.p);
        ASSERT_NE(cone, nullptr) << tilt;
        if (tilt < 1) {
            EXPECT_EQ(cone->axis, (qel::step::Vec3{0, 0, 1}));
        } else {
            EXPECT_NEAR(cone->axis[0], o.axis[0], 1e-6);
        }
    }
}

TEST(FanCones, ApexesAreJudgedInAscendingNodeOrder) {
    // A spindle blunt at both ends: two rejected fans, traced in the order of
    // their apex nodes, whichever end the profile (and so the node table) starts at.
    const double tip = 1 / std::tan(85 * kDeg), top = 2 * tip + 3;
    std::vector<Vec2> profile{{0, 0}, {1, tip}, {1, tip + 3}, {0, top}};
    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed);
        if (reversed) std::reverse(profile.begin(), profile.end());
        TurnedOptions o;
        o.around = o.sectors = 20;
        auto part = turned_part(profile, o);
        const auto& v = part.p.vertices;
        const auto low = std::find(v.begin(), v.end(), qel::step::Vec3{0, 0, 0});
        const auto high = std::find(v.begin(), v.end(), qel::step::Vec3{0, 0, top});
        ASSERT_TRUE(low != v.end() && high != v.end());
        const FanRun r = run(part);
        ASSERT_EQ(count_of(r.trace, "fan?"), 2u) << r.trace;
        const std::size_t at_low = r.trace.find("fan? apex [0.000, 0.000, 0.000] mm");
        ASSERT_NE(at_low, std::string::npos) << r.trace;
        EXPECT_EQ(at_low == r.trace.find("fan?"), low < high) << r.trace;
    }
}

}  // namespace facet_stage_b_fan_cones_test
