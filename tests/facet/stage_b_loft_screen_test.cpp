#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <set>
#include <string>

#include "qel/core/fault.hpp"
#include "qel/facet/pipeline/stage_b/loft_screen.hpp"
#include "scoped_env.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_stage_b_loft_screen_test {

using namespace qel::facet;
using qel::step::Plane;
using qel::step::Vec3;

namespace {

constexpr Id kSegments = 16;           // facets round the tube
const Vec3 kAxisAt{3, 4, 0};           // the tube's axis passes here, along z

// Rows of plane quads round the axis: row k spans z[k] to z[k + 1], and each
// of its faces covers tris[k] mesh triangles.
struct Tube {
    Polyhedron p;
    std::vector<std::vector<Id>> row;
};

Tube tube(const std::vector<double>& z, const std::vector<std::size_t>& tris) {
    Points v;
    for (const double h : z)
        for (Id i = 0; i < kSegments; ++i) {
            const double a = 2 * std::numbers::pi * double(i) / kSegments;
            v.push_back({kAxisAt[0] + std::cos(a), kAxisAt[1] + std::sin(a), h});
        }
    Tube t{Polyhedron(std::move(v)), {}};
    Id next_tri = 0;
    for (Id k = 0; k + 1 < z.size(); ++k) {
        t.row.emplace_back();
        for (Id i = 0; i < kSegments; ++i) {
            const Id j = (i + 1) % kSegments;
            const double a = 2 * std::numbers::pi * (double(i) + 0.5) / kSegments;
            const Plane plane{t.p.vertices[k * kSegments + i], {std::cos(a), std::sin(a), 0}};
            std::vector<Id> cover;
            for (std::size_t n = 0; n < tris[k]; ++n) cover.push_back(next_tri++);
            t.row[k].push_back(add_face_from_nodes(
                t.p, plane, {{k * kSegments + i, k * kSegments + j, (k + 1) * kSegments + j, (k + 1) * kSegments + i}},
                cover));
        }
    }
    return t;
}

// A round over segments [from, to) of a row of the tube.
Shape round_of(const Tube& t, Id row, Id from, Id to, double z_mid, double len) {
    Shape s;
    for (Id i = from; i < to; ++i) s.facets.push_back(t.row[row][i]);
    s.axis = {0, 0, 1};
    s.centre = {kAxisAt[0], kAxisAt[1], z_mid};
    s.r = s.r_mid = 1;
    s.sweep = 360.0 * double(to - from) / kSegments;
    s.len = len;
    return s;
}

std::vector<Id> rows_0_and_2(const Tube& t) {
    std::vector<Id> out = t.row[0];
    out.insert(out.end(), t.row[2].begin(), t.row[2].end());
    return out;
}

Vec3 tilted_z(double deg) {
    const double a = deg * std::numbers::pi / 180;
    return {std::sin(a), 0, std::cos(a)};
}

}  // namespace

TEST(LoftScreen, OpenRoundContinuedBySmoothFacetsIsDropped) {
    const Tube t = tube({0, 1, 2, 3}, {2, 2, 2});
    const Provider pv = build_provider(t.p);
    Shape half = round_of(t, 1, 0, 8, 1.5, 1);
    const std::vector<double> shares = loft_curved_shares(t.p, pv, {half}, {}, {});
    EXPECT_NEAR(shares[0], 1.0, 1e-12);  // rows above and below and both sides go on
    EXPECT_TRUE(loft_screen(t.p, pv, {half}, {}, {}).empty());
    half.full = true;  // a full round always stays
    EXPECT_EQ(loft_screen(t.p, pv, {half}, {}, {}).size(), 1u);
}

TEST(LoftScreen, LargeFacesEndARound) {
    // Rows 0 and 2 are three times the round's facets: large only when they
    // cover at least three mesh triangles.
    struct Case {
        std::size_t tris;
        double share;
    };
    for (const Case c : {Case{3, 0.0}, Case{2, 1.0}}) {
        const Tube t = tube({0, 3, 4, 7}, {c.tris, 1, c.tris});
        const Provider pv = build_provider(t.p);
        const Shape ring = round_of(t, 1, 0, kSegments, 3.5, 1);
        EXPECT_NEAR(loft_curved_shares(t.p, pv, {ring}, {}, {})[0], c.share, 1e-12) << c.tris;
        EXPECT_EQ(loft_screen(t.p, pv, {ring}, {}, {}).size(), c.share > 0.8 ? 0u : 1u) << c.tris;
    }
}

TEST(LoftScreen, ParallelRoundsAndCoaxialCandidatesExplainTheirFacets) {
    const Tube t = tube({0, 1, 2, 3}, {1, 1, 1});
    const Provider pv = build_provider(t.p);
    const Shape ring = round_of(t, 1, 0, kSegments, 1.5, 1);
    Shape other = ring;
    other.facets = rows_0_and_2(t);
    auto share = [&](const std::vector<Shape>& rounds, const std::vector<TorusCandidate>& tori,
                     const std::vector<TorusCandidate>& spheres) {
        return loft_curved_shares(t.p, pv, rounds, tori, spheres)[0];
    };
    EXPECT_NEAR(share({ring}, {}, {}), 1.0, 1e-12);

    // A neighbouring round: parallel (either way round) explains, tilted does not.
    EXPECT_EQ(share({ring, other}, {}, {}), 0.0);
    other.axis = {0, 0, -1};
    EXPECT_EQ(share({ring, other}, {}, {}), 0.0);
    other.axis = tilted_z(3);
    EXPECT_NEAR(share({ring, other}, {}, {}), 1.0, 1e-12);

    const std::vector<Id> faces = rows_0_and_2(t);
    auto torus = [&](Vec3 centre, Vec3 axis) { return TorusCandidate{TorusForm{faces, {}, centre, axis, 2, 1, 1}}; };
    auto sphere = [&](Vec3 centre) { return TorusCandidate{SphereForm{faces, {}, centre, 1, 1}}; };
    struct Case {
        const char* what;
        std::vector<TorusCandidate> tori, spheres;
        double share;
    };
    const std::vector<Case> cases = {
        {"coaxial torus", {torus({3, 4, 9}, {0, 0, -1})}, {}, 0.0},
        {"torus centre 1.5 % of r off the axis", {torus({3.015, 4, 9}, {0, 0, 1})}, {}, 0.0},
        {"torus centre 3 % of r off the axis", {torus({3.03, 4, 9}, {0, 0, 1})}, {}, 1.0},
        {"torus axis 1.5 degrees off", {torus({3, 4, 9}, tilted_z(1.5))}, {}, 0.0},
        {"torus axis 3 degrees off", {torus({3, 4, 9}, tilted_z(3))}, {}, 1.0},
        {"sphere centred on the axis", {}, {sphere({3, 4, -7})}, 0.0},
        {"sphere off the axis", {}, {sphere({3, 4.5, 0})}, 1.0},
        {"a later sphere entry replaces a torus", {torus({3.5, 4, 9}, {0, 0, 1})}, {sphere({3, 4, 0})}, 0.0},
        {"a later torus entry replaces an earlier one", {torus({3, 4, 9}, {0, 0, 1}), torus({3.5, 4, 9}, {0, 0, 1})}, {},
         1.0},
    };
    for (const Case& c : cases) EXPECT_NEAR(share({ring}, c.tori, c.spheres), c.share, 1e-12) << c.what;

    // A round owns its facets before any candidate does.
    other.axis = tilted_z(3);
    EXPECT_NEAR(share({ring, other}, {torus({3, 4, 9}, {0, 0, 1})}, {}), 1.0, 1e-12);
}

// Rounds over rows of a tube whose rows alternate between small and large
// faces, each round a different part of its row: the shares are measured on
// the workers and come back in round order whatever the worker count; the
// rounds listed the other way round get their shares the other way round.
TEST(LoftScreen, SharesOnTheWorkersKeepTheRoundOrder) {
    const Tube t = tube({0, 1, 2, 3, 4, 5, 6, 7}, {1, 3, 1, 1, 3, 1, 1});
    const Provider pv = build_provider(t.p);
    const std::vector<Shape> rounds = {round_of(t, 1, 0, 8, 1.5, 1),  round_of(t, 2, 0, 4, 2.5, 1),
                                       round_of(t, 3, 0, 16, 3.5, 1), round_of(t, 5, 2, 14, 5.5, 1),
                                       round_of(t, 6, 4, 6, 6.5, 1)};
    const std::vector<Shape> reversed(rounds.rbegin(), rounds.rend());
    std::vector<double> expected;
    for (const char* threads : {"1", "3", "8"}) {
        SCOPED_TRACE(threads);
        const qel::test::ScopedEnv env("QF_THREADS", threads);
        const std::vector<double> shares = loft_curved_shares(t.p, pv, rounds, {}, {});
        const std::vector<double> backwards = loft_curved_shares(t.p, pv, reversed, {}, {});
        ASSERT_EQ(shares.size(), rounds.size());
        EXPECT_EQ(std::vector<double>(backwards.rbegin(), backwards.rend()), shares);
        if (expected.empty()) {
            expected = shares;
            EXPECT_GE(std::set<double>(shares.begin(), shares.end()).size(), 3u);
        }
        EXPECT_EQ(shares, expected);
    }
}

TEST(LoftScreen, TraceUnderQfLoftChangesNothing) {
    // The first round goes on everywhere; the second only below it.
    const Tube t = tube({0, 1, 2, 3, 4}, {1, 1, 1, 1});
    const Provider pv = build_provider(t.p);
    const std::vector<Shape> rounds{round_of(t, 1, 0, 8, 1.5, 1), round_of(t, 3, 0, kSegments, 3.5, 1)};

    unsetenv("QF_LOFT");
    testing::internal::CaptureStderr();
    const std::vector<Shape> quiet = loft_screen(t.p, pv, rounds, {}, {});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    setenv("QF_LOFT", "", 1);
    testing::internal::CaptureStderr();
    const std::vector<Shape> loud = loft_screen(t.p, pv, rounds, {}, {});
    const std::string text = testing::internal::GetCapturedStderr();
    unsetenv("QF_LOFT");
    ASSERT_EQ(quiet.size(), 1u);
    ASSERT_EQ(loud.size(), 1u);
    EXPECT_EQ(loud[0].facets, rounds[1].facets);
    EXPECT_EQ(quiet[0].facets, rounds[1].facets);
    const std::size_t first_end = text.find('\n');
    ASSERT_NE(first_end, std::string::npos);
    EXPECT_EQ(text.substr(0, first_end),
              "shape n=8 r=10.000 sweep=180.0 full=false cone=false len=10.00 curved=1.00 at [30.0, 46.3, 15.0]");
    EXPECT_EQ(text.substr(first_end + 1),
              "shape n=16 r=10.000 sweep=360.0 full=false cone=false len=10.00 curved=0.50 at [30.0, 40.0, 35.0]\n");
}

TEST(LoftScreen, FacetWithoutProviderEntryIsAFault) {
    Tube t = tube({0, 1, 2}, {1, 1});
    const Shape ring = round_of(t, 1, 0, kSegments, 1.5, 1);
    remove_face(t.p, t.row[1][3]);
    const Provider pv = build_provider(t.p);
    try {
        loft_screen(t.p, pv, {ring}, {}, {});
        FAIL() << "no fault";
    } catch (const qel::InternalFault& e) {
        EXPECT_EQ(std::string(e.what()), "provider face");
    }
}

TEST(KindFilter, KeepsTheKindsTheFlagsAskFor) {
    Shape cylinder, cone, flat_cone;
    cylinder.r = 1;
    cone.taper = 0.1;
    cone.r = 2;
    flat_cone.taper = 1e-6;  // no taper beyond 1e-6 is a cylinder
    flat_cone.r = 3;
    const std::vector<Shape> rounds{cylinder, cone, flat_cone};
    struct Case {
        std::uint8_t flags;
        std::vector<double> radii;
    };
    for (const Case& c : {Case{0x00, {}}, Case{0x01, {1, 3}}, Case{0x02, {2}}, Case{0x03, {1, 2, 3}},
                          Case{0x42, {2}}, Case{0xfc, {}}}) {
        std::vector<double> radii;
        for (const Shape& s : kind_filter(rounds, c.flags)) radii.push_back(s.r);
        EXPECT_EQ(radii, c.radii) << int(c.flags);
    }
}

}  // namespace facet_stage_b_loft_screen_test
