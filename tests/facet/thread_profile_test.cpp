// Thread profile fitting: crest and root arcs over the phase circle, flank
// lines (anchored and middle fits), corners moved onto the samples, the radius
// of a profile at a phase, and the faces of a thread's zone.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "qel/core/fault.hpp"
#include "qel/facet/rewrite/provider.hpp"
#include "qel/facet/thread/thread_profile.hpp"
#include "trace_capture.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_thread_profile_test {

namespace {

using qel::facet::PhasePoint;
using qel::facet::ProfileSegment;

constexpr double P = 1.0;
constexpr double tol = 0.01;

// Samples at the centres of the given 96-bin histogram bins, radius r.
std::vector<PhasePoint> in_bins(const std::vector<int>& bins, double r) {
    std::vector<PhasePoint> out;
    for (const int b : bins) out.emplace_back((b + 0.5) / 96, r);
    return out;
}

bool crest(double r) { return r >= 0.99; }

TEST(PhaseArc, ACrestAcrossPhaseZeroIsOneArcPastThePitch) {
    std::vector<PhasePoint> s;
    for (int i = 0; i <= 20; ++i) s.emplace_back(qel::facet::reduce_phase(-0.1 + 0.01 * i, P), 1.0);
    for (int i = 0; i <= 30; ++i) s.emplace_back(0.3 + 0.01 * i, 0.9);  // the root, not counted
    const auto arc = qel::facet::phase_arc(s, P, 96, crest);
    ASSERT_TRUE(arc);
    EXPECT_NEAR(arc->lo, 0.9, 1e-9);
    EXPECT_NEAR(arc->hi, 1.1, 1e-9);
}

TEST(PhaseArc, TheFirstOfEqualGapsDecidesAndFullOrEmptyCirclesGiveNone) {
    // Bins 0 and 48 occupied: two gaps of 47; the one after bin 0 is met first,
    // so the arc starts at bin 48 and bin 0 comes one pitch later.
    const auto arc = qel::facet::phase_arc(in_bins({0, 48}, 1.0), P, 96, crest);
    ASSERT_TRUE(arc);
    EXPECT_NEAR(arc->lo, 48.5 / 96, 1e-12);
    EXPECT_NEAR(arc->hi, 1 + 0.5 / 96, 1e-12);

    std::vector<int> all(96);
    for (int b = 0; b < 96; ++b) all[b] = b;
    EXPECT_FALSE(qel::facet::phase_arc(in_bins(all, 1.0), P, 96, crest));
    EXPECT_FALSE(qel::facet::phase_arc(in_bins({3, 4}, 0.9), P, 96, crest));
    EXPECT_FALSE(qel::facet::phase_arc({}, P, 96, crest));
}

TEST(PhaseArc, ThinBinsBelowFivePercentOfTheFullestAreEmpty) {
    // 100 samples in bins 10..13 and one stray in bin 60: the stray bin does not
    // count as occupied (it needs 2 of the fullest 25), so it is not in the arc.
    std::vector<int> bins;
    for (int i = 0; i < 25; ++i)
        for (int b = 10; b < 14; ++b) bins.push_back(b);
    bins.push_back(60);
    const auto arc = qel::facet::phase_arc(in_bins(bins, 1.0), P, 96, crest);
    ASSERT_TRUE(arc);
    EXPECT_NEAR(arc->lo, 10.5 / 96, 1e-12);
    EXPECT_NEAR(arc->hi, 13.5 / 96, 1e-12);
}

TEST(FitPhaseLine, AnchoredAtEqualRadiiIsNoneAndAFreeFitFindsTheLine) {
    const std::vector<PhasePoint> pts{{0.3, 0.95}, {0.31, 0.945}};
    EXPECT_FALSE(qel::facet::fit_phase_line(pts, {0.2, 1.0}, {0.4, 1.0}, tol, true));
    EXPECT_FALSE(qel::facet::fit_phase_line({}, {0.2, 1.0}, {0.4, 0.9}, tol, false));

    // Points on x = 2.2 - 2r, with far outliers the bands drop.
    std::vector<PhasePoint> line;
    for (int i = 0; i < 20; ++i) {
        const double r = 0.905 + 0.0045 * i;
        line.emplace_back(2.2 - 2 * r, r);
    }
    line.emplace_back(0.5, 0.95);
    line.emplace_back(0.1, 0.93);
    const auto fit = qel::facet::fit_phase_line(line, {0.2, 1.0}, {0.4, 0.9}, tol, false);
    ASSERT_TRUE(fit);
    EXPECT_NEAR(fit->e, -2.0, 1e-9);
    EXPECT_NEAR(fit->f, 2.2, 1e-9);
}

// A falling flank from (0.2, 1.0) to (0.4, 0.9): `middle` points in the middle
// 60 % of the depth lie on the line shifted by 0.002 in phase, a few more near
// the ends on the anchored line.
TEST(FlankLine, TheMiddleFitNeedsTwelvePointsAndThenWritesItsCount) {
    struct Case {
        int middle;
        bool shifted;  // the result is the middle line
    };
    for (const Case c : {Case{11, false}, Case{12, true}, Case{30, true}}) {
        std::vector<PhasePoint> s;
        for (int i = 0; i < c.middle; ++i) {
            const double r = 0.921 + 0.058 * i / c.middle;
            s.emplace_back(2.2 - 2 * r + 0.002, r);
        }
        for (const double r : {0.905, 0.91, 0.99, 0.995}) s.emplace_back(2.2 - 2 * r, r);
        std::optional<qel::facet::FlankLine> fit;
        const std::string out = qel::test::traced([&] {
            fit = qel::facet::flank_line(s, P, 0.9, 1.0, tol / 4, tol, {0.2, 1.0}, {0.4, 0.9});
        });
        ASSERT_TRUE(fit) << c.middle;
        EXPECT_EQ(qel::test::count_of(out, "flank middle: "), c.middle >= 12 ? 1u : 0u) << c.middle;
        if (c.middle >= 12) {
            EXPECT_NE(out.find("flank middle: " + std::to_string(c.middle) + " of " + std::to_string(c.middle)),
                      std::string::npos);
        }
        EXPECT_EQ(std::abs(fit->at(0.95) - 0.302) < 1e-9, c.shifted) << c.middle << " " << fit->at(0.95);
    }
}

TEST(FlankLine, AMiddleLineOfAnotherSlopeKeepsTheAnchoredFit) {
    // The middle points lie on a line twice as steep in phase: the slope ratio 2
    // is outside [0.65, 1/0.65].
    std::vector<PhasePoint> s;
    for (int i = 0; i < 20; ++i) {
        const double r = 0.925 + 0.0025 * i;
        s.emplace_back(0.3 - 4 * (r - 0.95), r);
    }
    const auto fit = qel::facet::flank_line(s, P, 0.9, 1.0, tol / 4, tol, {0.2, 1.0}, {0.4, 0.9});
    ASSERT_TRUE(fit);
    EXPECT_GT(std::abs(fit->e + 4), 0.5);
}

TEST(RefineCorner, TenAgreeingSamplesMoveTheCornerNineDoNot) {
    struct Case {
        int count;
        double spread;  // of the samples' phases
        double expect;
    };
    for (const Case c : {Case{9, 0, 0.2}, Case{10, 0, 0.2031}, Case{20, 0.0005, 0.2031},
                         Case{20, 0.004, 0.2}}) {
        std::vector<PhasePoint> s;
        for (int i = 0; i < c.count; ++i) s.emplace_back(0.2031 + c.spread * (static_cast<double>(i) / c.count - 0.5) + P, 1.0 + 0.001);
        s.emplace_back(0.2031, 0.95);  // too far below the corner's radius
        EXPECT_NEAR(qel::facet::refine_corner(s, tol / 4, P, tol, 0.2, 1.0), c.expect, 1e-12) << c.count;
    }
}

TEST(ProfileRadius, FirstSegmentHoldingACopyOfThePhase) {
    const std::vector<ProfileSegment> ideal{
        {-0.1, 1.0, 0.2, 1.0}, {0.2, 1.0, 0.4, 0.9}, {0.4, 0.9, 0.7, 0.9}, {0.7, 0.9, 0.9, 1.0}};
    for (const auto& [x, r] : std::vector<PhasePoint>{{0.0, 1.0}, {0.95, 1.0}, {0.3, 0.95}, {0.8, 0.95}, {1.3, 0.95},
                                                      {-0.7, 0.95}, {0.5, 0.9}})
        EXPECT_NEAR(qel::facet::profile_radius_at(ideal, P, x), r, 1e-12) << x;
    // A profile that does not cover the period falls back to the first start radius.
    EXPECT_EQ(qel::facet::profile_radius_at(std::vector<ProfileSegment>{{0.1, 0.7, 0.2, 0.8}}, P, 0.5), 0.7);
}

TEST(ThreadZoneFaces, EveryCornerWithinAPitchAxiallyAndTolRadiallyLessTheRamps) {
    qel::facet::Provider p;
    auto add = [&](std::vector<qel::step::Vec3> v) {
        qel::facet::ProviderFace f;
        f.vertices = v;
        p.ids.push_back(p.faces.size());
        p.faces.push_back(f);
        p.neighbours.push_back();
    };
    add({{0.9, 0, 0.5}, {0, 0.95, 0.6}, {0.8, 0, 1.9}});   // 0: inside
    add({{0.9, 0, 0.5}, {0, 0.95, 3.1}, {0.8, 0, 2.9}});   // 1: a corner a pitch past z_max
    add({{0.9, 0, -0.5}, {0, 1.02, 0.6}, {0.8, 0, 1}});    // 2: a corner past r_max + tol
    add({{1.2, 0, 2.6}, {0, 0.95, 0.6}, {0.8, 0, 1}});     // 3: past r_max, but on the top ramp
    add({{0.785, 0, 1}, {0, 0.95, 0.6}, {0.8, 0, 1}});     // 4: below r_min - tol
    qel::facet::ThreadRecord rec;
    rec.axis = {0, 0, 1};
    rec.r_min = 0.8;
    rec.r_max = 1.0;
    rec.z_min = 0;
    rec.z_max = 2;
    const qel::facet::Helix helix{{0, 0, 0}, {0, 0, 1}, -P};
    const std::vector<qel::facet::TaperRamp> ramps{{2.0, 0.5, true}};
    const std::vector<qel::facet::Id> ids{0, 1, 2, 3, 4};
    EXPECT_EQ(qel::facet::thread_zone_faces(ids, p, helix, ramps, rec, P, tol), (std::vector<qel::facet::Id>{0, 3}));
    EXPECT_EQ(qel::facet::thread_zone_faces(ids, p, helix, {}, rec, P, tol), (std::vector<qel::facet::Id>{0}));
    const std::vector<qel::facet::Id> missing{7};
    EXPECT_THROW(qel::facet::thread_zone_faces(missing, p, helix, {}, rec, P, tol), qel::InternalFault);
}

}  // namespace

}  // namespace facet_thread_profile_test
