#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qel/facet/revolve/profile_zones.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_profile_zones_test {

using namespace qel::facet;
using qel::step::Vec2;
using qel::step::Vec3;
namespace step = qel::step;

namespace {

constexpr double kTol = 0.05;
constexpr unsigned kSides = 8;  // nodes per ring: rings of 6 or more count

// The turned solid of a profile polyline of (r, z) points about the z axis:
// profile point i gives vertices 8i .. 8i + 7 (so ring ids follow the profile
// order), and every profile segment a ring of 8 quad faces, face 8i + s between
// profile points i and i + 1. A closed profile also joins its last point to
// its first.
struct Turned {
    Polyhedron p;
    std::vector<Id> faces;
    // The faces of profile segments [from, to).
    std::vector<Id> segments(std::size_t from, std::size_t to) const {
        return std::vector<Id>(faces.begin() + static_cast<std::ptrdiff_t>(from * kSides),
                               faces.begin() + static_cast<std::ptrdiff_t>(to * kSides));
    }
};

Turned turned(const std::vector<Vec2>& profile, bool closed = false) {
    Points v;
    for (const Vec2& q : profile)
        for (unsigned s = 0; s < kSides; ++s) {
            const double t = 2 * std::numbers::pi * s / kSides;
            v.push_back({q[0] * std::cos(t), q[0] * std::sin(t), q[1]});
        }
    Turned out{Polyhedron(std::move(v)), {}};
    const std::size_t n = profile.size();
    for (std::size_t i = 0; i + 1 < n || (closed && i < n); ++i) {
        const Id a = i * kSides, b = ((i + 1) % n) * kSides;
        for (Id s = 0; s < kSides; ++s) {
            const Id s1 = (s + 1) % kSides;
            out.faces.push_back(add_face_from_nodes(out.p, step::Plane{}, {{a + s, a + s1, b + s1, b + s}}, {}));
        }
    }
    return out;
}

// n + 1 points from a to b.
std::vector<Vec2> line(const Vec2& a, const Vec2& b, int n) {
    std::vector<Vec2> out;
    for (int i = 0; i <= n; ++i) out.push_back({a[0] + (b[0] - a[0]) * i / n, a[1] + (b[1] - a[1]) * i / n});
    return out;
}

// Appends `more` without its first point (the shared corner).
void append(std::vector<Vec2>& to, const std::vector<Vec2>& more) { to.insert(to.end(), more.begin() + 1, more.end()); }

ProfileZones zones_of(const Turned& t) { return profile_zones(t.p, t.faces, {0, 0, 0}, {0, 0, 1}, kTol); }

std::optional<std::uint64_t> single_zone(const ProfileZones& z, Id f) {
    const auto it = z.zones.find(f);
    if (it == z.zones.end() || it->second.zones.size() != 1) return std::nullopt;
    return *it->second.zones.begin();
}

// The zone every face of the list shares alone; nothing when they differ.
std::optional<std::uint64_t> common_zone(const ProfileZones& z, const std::vector<Id>& faces) {
    std::optional<std::uint64_t> out;
    for (const Id f : faces) {
        const auto zi = single_zone(z, f);
        if (!zi || (out && *out != *zi)) return std::nullopt;
        out = zi;
    }
    return out;
}

}  // namespace

TEST(ProfileZones, NothingWithoutFacesOrBigRings) {
    const Turned t = turned(line({2, 0}, {2, 4}, 4));
    const ProfileZones none = profile_zones(t.p, {}, {0, 0, 0}, {0, 0, 1}, kTol);
    EXPECT_TRUE(none.zones.empty() && none.elements.empty());

    // Seen from an axis far off to the side, no two nodes share a ring.
    const ProfileZones scattered = profile_zones(t.p, t.faces, {50, 0, 0}, {0, 1, 0}, kTol);
    EXPECT_TRUE(scattered.zones.empty() && scattered.elements.empty());
}

// A zero tolerance puts every node in a cell at the end of the index range: the
// neighbouring cells are looked up without overflowing the index.
TEST(ProfileZones, ZeroToleranceStaysInsideTheCellRange) {
    const Turned t = turned(line({2, -4}, {2, 4}, 4));
    const ProfileZones z = profile_zones(t.p, t.faces, {0, 0, 0}, {0, 0, 1}, 0.0);
    EXPECT_TRUE(z.elements.empty());
}

TEST(ProfileZones, LineCornerLineGivesTwoIsolatedLinesAndTwoZones) {
    // A cylinder wall r = 2 from z = 0 to 4, then a sharp corner and a flat
    // shoulder out to r = 6.
    auto profile = line({2, 0}, {2, 4}, 4);
    append(profile, line({2, 4}, {6, 4}, 4));
    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed);
        auto pr = profile;
        if (reversed) std::reverse(pr.begin(), pr.end());
        const Turned t = turned(pr);
        const auto wall = reversed ? t.segments(4, 8) : t.segments(0, 4);
        const auto shoulder = reversed ? t.segments(0, 4) : t.segments(4, 8);
        const ProfileZones z = zones_of(t);
        ASSERT_EQ(z.elements.size(), t.faces.size());
        for (const Id f : wall) {
            const auto& l = std::get<ProfileLine>(z.elements.at(f));
            EXPECT_NEAR(std::fabs(l.n[0]), 1, 1e-12);
            EXPECT_NEAR(l.p[0], 2, 1e-12);
        }
        for (const Id f : shoulder) {
            const auto& l = std::get<ProfileLine>(z.elements.at(f));
            EXPECT_NEAR(std::fabs(l.n[1]), 1, 1e-12);
            EXPECT_NEAR(l.p[1], 4, 1e-12);
        }
        // The chain starts at the end ring of smaller id: the first profile point.
        EXPECT_EQ(common_zone(z, reversed ? shoulder : wall), 0u);
        EXPECT_EQ(common_zone(z, reversed ? wall : shoulder), 1u);
        for (const Id f : t.faces) EXPECT_EQ(z.zones.at(f).chain, 0u);
    }
}

TEST(ProfileZones, LineRunningTangentiallyIntoAnArcIsOneZoneWithoutElement) {
    // Wall r = 3 up to z = 3, a quarter round of radius 1 about (2, 3) to (2, 4),
    // then a sharp corner and a wall r = 2 up to z = 6.
    const double step = 5.0 * std::numbers::pi / 180;  // arc length per point
    auto profile = line({3, 3 - 12 * step}, {3, 3}, 12);
    for (int i = 1; i <= 18; ++i) {
        const double a = i * step;
        profile.push_back({2 + std::cos(a), 3 + std::sin(a)});
    }
    const std::size_t smooth_end = profile.size() - 1;  // segments of wall and arc
    append(profile, line({2, 4}, {2, 6}, 4));
    const Turned t = turned(profile);
    const ProfileZones z = zones_of(t);

    const auto smooth = t.segments(0, smooth_end);
    const auto upper = t.segments(smooth_end, smooth_end + 4);
    const auto first = common_zone(z, smooth);
    const auto second = common_zone(z, upper);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    for (const Id f : smooth) EXPECT_FALSE(z.elements.contains(f));
    for (const Id f : upper) EXPECT_TRUE(std::holds_alternative<ProfileLine>(z.elements.at(f)));

    // Without the upper wall the chain is a single zone, which the filter drops.
    profile.resize(smooth_end + 1);
    const ProfileZones alone = zones_of(turned(profile));
    EXPECT_TRUE(alone.zones.empty() && alone.elements.empty());
}

TEST(ProfileZones, ClosedProfileStartsAtItsSharpestCorner) {
    // A ring of quadrilateral section: D (2, 4) -> A (2, 0) -> B (6, 0) -> C (6, 1)
    // -> back to D. D turns by about 127 degrees, more than any other corner.
    auto profile = line({2, 4}, {2, 0}, 4);
    append(profile, line({2, 0}, {6, 0}, 4));
    append(profile, line({6, 0}, {6, 1}, 4));
    append(profile, line({6, 1}, {2, 4}, 5));
    profile.pop_back();  // D again: the closing segment joins the last point to the first
    const Turned t = turned(profile, true);
    const ProfileZones z = zones_of(t);
    const auto da = common_zone(z, t.segments(0, 4));
    const auto ab = common_zone(z, t.segments(4, 8));
    const auto bc = common_zone(z, t.segments(8, 12));
    const auto cd = common_zone(z, t.segments(12, 17));
    ASSERT_TRUE(da && ab && bc && cd);
    // Four zones, the two sides at D first and last.
    EXPECT_EQ((std::set<std::uint64_t>{*da, *ab, *bc, *cd}), (std::set<std::uint64_t>{0, 1, 2, 3}));
    EXPECT_EQ((std::set<std::uint64_t>{*da, *cd}), (std::set<std::uint64_t>{0, 3}));
    EXPECT_EQ(z.elements.size(), t.faces.size());
}

TEST(ProfileZones, AFaceSpanningThreeRingsLinksNothing) {
    // Two straight runs, but every face spans three rings: no graph, no chain.
    Turned t = turned(line({2, 0}, {2, 4}, 4));
    std::vector<Id> wide;
    for (Id s = 0; s < kSides; ++s) {
        const Id s1 = (s + 1) % kSides;
        wide.push_back(add_face_from_nodes(t.p, step::Plane{}, {{s, s1, 8 + s1, 16 + s1, 16 + s}}, {}));
    }
    const ProfileZones z = profile_zones(t.p, wide, {0, 0, 0}, {0, 0, 1}, kTol);
    EXPECT_TRUE(z.zones.empty() && z.elements.empty());
}

TEST(ProfileZones, TracesEveryZoneOfMoreThanThreeRingsInMillimetres) {
    auto profile = line({2, 0}, {2, 4}, 4);
    append(profile, line({2, 4}, {6, 4}, 4));
    const Turned corner = turned(profile);
    const Turned short_chain = turned(line({2, 0}, {2, 1}, 2));  // one zone of 3 rings
    setenv("QF_TRACE", "", 1);
    testing::internal::CaptureStdout();
    zones_of(corner);
    zones_of(short_chain);
    const std::string out = testing::internal::GetCapturedStdout();
    unsetenv("QF_TRACE");
    EXPECT_EQ(out,
              "profile zone: 5 rings (20.00, 0.00) .. (20.00, 40.00)\n"
              "profile zone: 5 rings (20.00, 40.00) .. (60.00, 40.00)\n");
}

}  // namespace facet_profile_zones_test
