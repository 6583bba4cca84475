#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "qel/facet/pipeline/stage_b/round_screening.hpp"
#include "qel/facet/pipeline/stage_b/stage_b.hpp"
#include "round_strips.hpp"
#include "turned_parts.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_stage_b_round_screening_test {

using namespace qel::facet;
using qel::step::Vec3;
using qel::test::even_angles;
using qel::test::StripProvider;

namespace {

constexpr double kTol = 0.01;

// A hole round about the z line through (cx, 0) over the given facets.
Shape round_on(const std::vector<Id>& facets, double r_mid, double sweep, bool full, double cx = 0) {
    Shape s;
    s.facets = facets;
    s.axis = {0, 0, 1};
    s.centre = {cx, 0, 0.5};
    s.u = {1, 0, 0};
    s.v = {0, 1, 0};
    s.r = s.r_mid = r_mid;
    s.sweep = sweep;
    s.full = full;
    s.len = 1;
    s.sense = -1;
    return s;
}

// A full round of `sides` facets of radius 1 about (cx, 0).
Shape full_round(StripProvider& sp, unsigned sides, double cx) {
    return round_on(sp.cylinder(1, even_angles(0, 360.0 / sides, sides), 1, true, 0, cx), 1, 360, true, cx);
}

// An open round of `count` facets of `step` degrees and radius `r`.
Shape open_round(StripProvider& sp, double step, unsigned count, double cx, double r = 1) {
    return round_on(sp.cylinder(r, even_angles(0, step, count), 1, true, 0, cx), r, step * count, false, cx);
}

// Facets over an n x n grid of (s, t) in [-1, 1]^2 on the surface `at`:
// triangles, every quad cut along the same diagonal as exported meshes are,
// or the quads themselves.
template <class F>
std::vector<Id> surface_patch(StripProvider& sp, F at, int n, bool quads = false) {
    std::vector<Id> ids;
    const auto p = [&](int i, int j) { return at(-1 + 2.0 * i / n, -1 + 2.0 * j / n); };
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            if (quads) {
                ids.push_back(sp.add({p(i, j), p(i + 1, j), p(i + 1, j + 1), p(i, j + 1)}));
                continue;
            }
            ids.push_back(sp.add({p(i, j), p(i + 1, j), p(i + 1, j + 1)}));
            ids.push_back(sp.add({p(i, j), p(i + 1, j + 1), p(i, j + 1)}));
        }
    return ids;
}

// The wall of a rod whose section, a circle of radius 0.5 off the z axis by
// 0.06, turns once per 0.3 of height: a piece of it about the crest, `wide`
// radians to either side and `high` up and down.
Vec3 twisted_rod(double s, double t, double wide = 0.4, double high = 0.0187) {
    const double phi = wide * s, z = 0.15 + high * t, turn = 2 * std::numbers::pi * z / 0.3;
    const double x = 0.06 + 0.5 * std::cos(phi), y = 0.5 * std::sin(phi);
    return {x * std::cos(turn) - y * std::sin(turn), x * std::sin(turn) + y * std::cos(turn), z};
}

RoundScreen screen(const StripProvider& sp, std::vector<Shape> rounds, std::vector<TorusCandidate> tori = {},
                   const std::unordered_set<Id, IdHash>& blend = {}) {
    return screen_rounds(sp.provider, std::move(rounds), tori, blend, kTol);
}

}  // namespace

TEST(RoundScreening, PolygonVerdictBySideCountAndCoarseness) {
    struct Case {
        double step, sagitta, model_step, model_sagitta;
        std::uint64_t n;
        bool coarse, polygon;
    };
    const Case cases[] = {
        {45, 0.001, 45, 0.001, 8, false, true},        // eight sides: always a polygon
        {40, 0.001, 40, 0.001, 9, false, false},       // nine sides, as fine as the model
        {40, 0.1, 10, 0.001, 9, true, true},           // nine sides, much coarser than the model
        {360.0 / 64, 0.1, 1, 0.001, 64, true, true},   // 64 sides can be coarse
        {360.0 / 65, 0.1, 1, 0.001, 65, false, false}, // 65 never
        {40, 0.008, 10, 0.001, 9, false, false},       // sagitta exactly 8 model sagittas is not coarse
        {-1, 0.1, 1, 0.001, 0, false, true},           // a negative side count counts as none
    };
    for (const Case& c : cases) {
        const PolygonVerdict v = polygon_verdict(c.step, c.sagitta, c.model_step, c.model_sagitta);
        EXPECT_EQ(v.n, c.n) << c.step;
        EXPECT_EQ(v.coarse, c.coarse) << c.step;
        EXPECT_EQ(v.polygon(), c.polygon) << c.step;
    }
}

TEST(RoundScreening, LowPolyNeedsTenPolygonsAndAShareAboveAThird) {
    EXPECT_FALSE(low_poly_model(9, 0));
    EXPECT_TRUE(low_poly_model(10, 0));
    EXPECT_TRUE(low_poly_model(10, 18));   // 10 > 9.8
    EXPECT_FALSE(low_poly_model(10, 20));  // 10 > 10.5 is false
}

TEST(RoundScreening, NoRoundsGiveATenthOfTheToleranceAndNoNotes) {
    const RoundScreen s = screen(StripProvider{}, {});
    EXPECT_TRUE(s.rounds.empty());
    EXPECT_DOUBLE_EQ(s.model_sagitta, 0.1 * kTol);
    EXPECT_TRUE(s.notes.empty());
    EXPECT_FALSE(s.low_poly);
}

TEST(RoundScreening, OctagonStaysPlanesWithANoteAndFineRoundsSetTheModelSagitta) {
    StripProvider sp;
    Shape octagon = full_round(sp, 8, 0);
    octagon.r_mid = 2.5;
    std::vector<Shape> rounds{octagon, full_round(sp, 64, 10), full_round(sp, 64, 20)};
    const RoundScreen s = screen(sp, rounds);
    ASSERT_EQ(s.rounds.size(), 2u);
    EXPECT_EQ(s.rounds[0].centre, rounds[1].centre);
    const double fine = 1 - std::cos(360.0 / 64 / 2 * M_PI / 180);
    EXPECT_NEAR(s.model_sagitta, fine, 1e-12);
    ASSERT_EQ(s.notes.size(), 1u);
    EXPECT_EQ(s.notes[0].rfind("polygon kept: r 25.000 mm, 8 sides, sagitta 1.9030 mm vs model 0.", 0), 0u) << s.notes[0];
    EXPECT_FALSE(s.low_poly);
}

TEST(RoundScreening, ManyPolygonsMakeTheModelLowPolyAndDropNarrowRounds) {
    StripProvider sp;
    std::vector<Shape> rounds;
    for (int i = 0; i < 10; ++i) rounds.push_back(full_round(sp, 8, 10.0 * i));
    for (int i = 0; i < 15; ++i) rounds.push_back(full_round(sp, 64, 100 + 10.0 * i));
    // Radius 5, so that these narrow rounds still bend more than tol off their chord.
    rounds.push_back(open_round(sp, 4.5, 2, 300, 5));  // 9 degrees: dropped
    rounds.push_back(open_round(sp, 5, 2, 320, 5));    // exactly 10 degrees: stays
    const RoundScreen s = screen(sp, rounds);
    EXPECT_TRUE(s.low_poly);
    ASSERT_EQ(s.rounds.size(), 16u);
    EXPECT_EQ(s.rounds.back().sweep, 10);
    ASSERT_EQ(s.notes.size(), 11u);
    EXPECT_EQ(s.notes.back(), "low-poly plane kept: r 50.000 mm over 9.0°");

    rounds.push_back(full_round(sp, 64, 400));  // 10 polygons against 18 others: no longer low-poly
    rounds.push_back(full_round(sp, 64, 410));
    rounds.push_back(full_round(sp, 64, 420));
    const RoundScreen more = screen(sp, rounds);
    EXPECT_FALSE(more.low_poly);
    EXPECT_EQ(more.rounds.size(), 20u);
}

TEST(RoundScreening, RoundsAsFlatAsTheToleranceAreNoRounds) {
    struct Case {
        double r_mid, sweep, taper, len;
        bool flat;
    };
    const Case cases[] = {
        {292.4, 0.1, 0, 1, true},          // a noisy plate side seen as a 2.9 m round
        {6.1, 4.0, 0, 1, true},            // 61 mm over 4 degrees bends 0.0037 < 0.01
        {0.3, 360, 0, 1, false},           // a drilled hole
        {0.1, 90, 0, 1, false},            // a fillet
        {1, 16, 0, 1, true},               // bends 0.0097 at radius 1 ...
        {1, 16, 0.1, 1, false},            // ... but 0.0102 at the wider end of a cone
        {1, std::nan(""), 0, 1, false},    // no sweep: no judgement
    };
    for (const Case& c : cases) {
        Shape s = round_on({}, c.r_mid, c.sweep, c.sweep >= 360);
        s.taper = c.taper;
        s.len = c.len;
        EXPECT_EQ(near_flat_round(s, kTol), c.flat) << c.r_mid << " over " << c.sweep;
    }

    // In the screen a flat round leaves without a note and does not lower
    // the model sagitta below that of the real rounds.
    StripProvider sp;
    const Shape flat = open_round(sp, 0.05, 4, 0, 300);
    const RoundScreen s = screen(sp, {flat, full_round(sp, 64, 1000), full_round(sp, 64, 1010)});
    ASSERT_EQ(s.rounds.size(), 2u);
    EXPECT_EQ(s.rounds[0].centre[0], 1000);
    EXPECT_NEAR(s.model_sagitta, 1 - std::cos(360.0 / 64 / 2 * M_PI / 180), 1e-12);
    EXPECT_TRUE(s.notes.empty());
}

TEST(RoundScreening, ThinFacetsJoinTheCloserRoundPassAfterPass) {
    StripProvider sp;
    const auto a = sp.cylinder(1, even_angles(0, 10, 6), 1);      // 0 .. 60 degrees
    const auto b = sp.cylinder(1, even_angles(90, 10, 6), 1);     // 90 .. 150 degrees
    const auto gap = sp.cylinder(1, even_angles(60, 10, 3), 2);   // 60 .. 90, twice as tall
    sp.link(a.back(), gap.front());
    sp.link(gap.back(), b.front());
    Shape ra = round_on(a, 1.001, 60, false);
    Shape rb = round_on(b, 1.004, 60, false);
    Shape lone = round_on(sp.cylinder(1, even_angles(0, 10, 6), 1, true, 0, 50), 1, 60, false, 50);
    lone.centre[2] = 0.3;  // not the middle of its facets: must stay as it is
    lone.len = 0.7;

    const RoundScreen s = screen(sp, {ra, rb, lone});
    ASSERT_EQ(s.rounds.size(), 3u);
    // Every gap facet fits both rounds; the first joins ra (smaller deviation)
    // and the next ones follow ra's lead until the last, beside rb, picks ra too.
    std::vector<Id> want = a;
    want.insert(want.end(), gap.begin(), gap.end());
    EXPECT_EQ(s.rounds[0].facets, want);
    EXPECT_DOUBLE_EQ(s.rounds[0].len, 2);
    EXPECT_DOUBLE_EQ(s.rounds[0].centre[2], 1);
    EXPECT_EQ(s.rounds[1].facets, b);
    EXPECT_EQ(s.rounds[2].centre, lone.centre);
    EXPECT_EQ(s.rounds[2].len, lone.len);

    // A facet of a blend candidate never joins, and the facets behind it stay out.
    const RoundScreen blocked = screen(sp, {ra, rb, lone}, {}, {gap[0]});
    EXPECT_EQ(blocked.rounds[0].facets, a);
    std::vector<Id> from_b = b;
    from_b.insert(from_b.begin(), {gap[1], gap[2]});
    std::sort(from_b.begin(), from_b.end());
    EXPECT_EQ(blocked.rounds[1].facets, from_b);
}

TEST(RoundScreening, ScatteredTorusPiecesLeaveWithTheRoundsTheyCarry) {
    StripProvider sp;
    // A strip on the outer equator of the torus (major 5, minor 1) about z.
    Shape on_torus = round_on(sp.cylinder(6, even_angles(0, 2, 4), 0.2, false, -0.1), 6, 8, false);
    on_torus.sense = 1;
    Shape elsewhere = full_round(sp, 64, 30);
    TorusForm t1{{1, 2}, {}, {0, 0, 0}, {0, 0, 1}, 5, 1, 1, 0, false};
    TorusForm t2 = t1;
    t2.major = 5.03;  // 0.03 apart: above 2 tol, below a tenth of the minor radius
    t2.faces = {3, 4, 5};
    TorusForm far = t1;
    far.centre = {100, 0, 0};
    const SphereForm sphere{{7}, {}, {0, 0, 0}, 1, 1, 0, false};
    std::vector<TorusCandidate> tori{t1, sphere, t2, far};
    const RoundScreen s = screen_rounds(sp.provider, {on_torus, elsewhere}, tori, {}, kTol);
    ASSERT_EQ(s.scattered.size(), 2u);
    EXPECT_EQ(s.scattered[0].facet_count, 3u);  // most facets first
    EXPECT_DOUBLE_EQ(s.scattered[0].surface.major, 5.03);
    EXPECT_DOUBLE_EQ(s.scattered[1].carry_tol, 0.1);
    ASSERT_EQ(tori.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<SphereForm>(tori[0]));
    EXPECT_EQ(std::get<TorusForm>(tori[1]).centre, far.centre);
    ASSERT_EQ(s.rounds.size(), 1u);
    EXPECT_EQ(s.rounds[0].centre, elsewhere.centre);
}

TEST(RoundScreening, TorusAndConePiecesOfAHelicalSweepStayPlanes) {
    StripProvider sp;
    const std::vector<Id> wall = surface_patch(sp, [](double s, double t) { return twisted_rod(s, t); }, 8);
    // Rounds are judged on their facets' centroids, which on triangles lean
    // (the real part's strips show it); quads keep this test plain.
    // They must also pin the motion's axis: a broader piece.
    const std::vector<Id> wall_quads =
        surface_patch(sp, [](double s, double t) { return twisted_rod(s, t, 1.2, 0.1); }, 8, true);
    const std::vector<Id> torus = surface_patch(
        sp,
        [](double s, double t) {
            const double u = 0.5 * s, v = 1.2 * t, rho = 0.5 + 0.1 * std::cos(v);
            return Vec3{rho * std::cos(u), rho * std::sin(u), 0.1 * std::sin(v)};
        },
        6);
    const std::vector<Id> cone = surface_patch(
        sp,
        [](double s, double t) {
            const double u = 0.8 * s, z = 0.15 + 0.15 * t, rho = 0.5 + 0.5 * z;
            return Vec3{rho * std::cos(u), rho * std::sin(u), z};
        },
        6);
    const auto torus_on = [](std::vector<Id> faces) {
        return TorusCandidate{TorusForm{std::move(faces), {}, {0, 0, 0}, {0, 0, 1}, 0.5, 0.1, 0.1, 0, false}};
    };
    const auto round_on_facets = [](std::vector<Id> facets, double taper) {
        Shape s = round_on(facets, 0.5, 90, false);
        s.taper = taper;
        return s;
    };
    const std::vector<Id> eleven(wall.begin(), wall.begin() + 11);
    const SphereForm sphere{wall, {}, {0, 0, 0}, 0.5, 0.5, 0, false};
    Shape across = round_on_facets(wall_quads, 0);  // a cylinder round across the crest
    across.axis = {0, 1, 0};
    // Kept: a torus piece on a torus (whose triangles' centroids and normals
    // alone would fit a pitched motion), a cone round on a cone, a cylinder
    // round on a cylinder, eleven facets of the wall (no inner vertex to
    // judge) and a sphere record. Every round on the wall goes, whatever its
    // axis.
    std::vector<TorusCandidate> tori{torus_on(wall), torus_on(torus), torus_on(eleven), sphere};
    const Shape cylinder = open_round(sp, 10, 20, 3, 0.5);
    std::vector<Shape> rounds{round_on_facets(wall_quads, 1.2), round_on_facets(cone, 0.5),
                              round_on_facets(wall_quads, 0), across, cylinder};
    drop_screw_pieces(sp.provider, rounds, tori, 0.005);
    ASSERT_EQ(tori.size(), 3u);
    EXPECT_EQ(std::get<TorusForm>(tori[0]).faces, torus);
    EXPECT_EQ(std::get<TorusForm>(tori[1]).faces, eleven);
    EXPECT_TRUE(std::holds_alternative<SphereForm>(tori[2]));
    ASSERT_EQ(rounds.size(), 2u);
    EXPECT_EQ(rounds[0].facets, cone);
    EXPECT_EQ(rounds[1].facets, cylinder.facets);

    // A pitch below 20 tol is no evidence of a helix: at a tolerance of 0.02
    // (20 tol = 0.4 above the wall's 0.3) the wall's torus and cone stay.
    // (At 0.005 they went: 20 tol = 0.1.)
    std::vector<TorusCandidate> coarse_tori{torus_on(wall)};
    std::vector<Shape> coarse_rounds{round_on_facets(wall_quads, 1.2)};
    drop_screw_pieces(sp.provider, coarse_rounds, coarse_tori, 0.02);
    EXPECT_EQ(coarse_tori.size(), 1u);
    EXPECT_EQ(coarse_rounds.size(), 1u);
}

TEST(RoundScreening, StripsBesideHelicalSweepPiecesGoWithThem) {
    // Quads over the crest of the twisted rod, linked to their grid
    // neighbours: the crest column is a strip one facet wide along the helix,
    // whose samples alone leave the motion's axis free.
    StripProvider sp;
    constexpr int n = 8;
    const std::vector<Id> wall =
        surface_patch(sp, [](double s, double t) { return twisted_rod(s, t, 1.2, 0.1); }, n, true);
    const auto at = [&](int i, int j) { return wall[static_cast<std::size_t>(i * n + j)]; };
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            if (i + 1 < n) sp.link(at(i, j), at(i + 1, j));
            if (j + 1 < n) sp.link(at(i, j), at(i, j + 1));
        }
    std::vector<Id> crest, flank_low, flank_high;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) (i == n / 2 ? crest : i < n / 2 ? flank_low : flank_high).push_back(at(i, j));
    Shape strip = round_on(crest, 0.5, 10, false);
    strip.axis = {0, 1, 0};  // a narrow round across the crest, as round finding sees it
    // A cylinder round beside the flank, touching it at one facet: a real round
    // does not slide with the sweep and stays.
    const Shape cylinder = open_round(sp, 10, 20, 3, 0.5);
    sp.link(cylinder.facets[0], flank_low[0]);
    // A round about the sweep's own axis (a thread's root) beside the other
    // flank: every screw about that axis leaves it in place, and it stays.
    Shape root = round_on(sp.cylinder(0.44, even_angles(0, 5, 16), 0.2, false, 0.05), 0.44, 80, false);
    root.centre = {0, 0, 0.15};
    sp.link(root.facets[0], flank_high[0]);

    struct Case {
        const char* what;
        std::vector<std::vector<Id>> flanks;  // rounds on the flanks, dropped as screw pieces
        std::size_t kept;                     // rounds left: the strip (when kept), the root and the cylinder
    };
    const Case cases[] = {
        {"strip alone", {}, 3},
        {"strip beside one flank", {flank_high}, 2},
        {"strip between both flanks", {flank_low, flank_high}, 2},
    };
    for (const Case& c : cases) {
        std::vector<Shape> rounds;
        for (const auto& f : c.flanks) rounds.push_back(round_on(f, 0.5, 90, false));
        rounds.push_back(strip);
        rounds.push_back(root);
        rounds.push_back(cylinder);
        std::vector<TorusCandidate> tori;
        drop_screw_pieces(sp.provider, rounds, tori, 0.005);
        ASSERT_EQ(rounds.size(), c.kept) << c.what;
        EXPECT_EQ(rounds[c.kept - 2].facets, root.facets) << c.what;
        EXPECT_EQ(rounds.back().facets, cylinder.facets) << c.what;
    }
}

TEST(RoundScreening, StageBKeepsAnOctagonalBossAsPlanesWithANote) {
    // An octagonal plate of radius 3 with an octagonal boss of radius 1.
    auto part = qel::test::turned_part({{0, 0}, {3, 0}, {3, 0.5}, {1, 0.5}, {1, 1.5}, {0, 1.5}},
                                       qel::test::TurnedOptions{8, 8, {0, 0, 0}, {0, 0, 1}, false});
    RecognitionResult result;
    stage_b(result, part.p, 0.005, 1.0, 0x03);
    EXPECT_EQ(result.cylinders, 0u);
    ASSERT_EQ(result.messages.size(), 2u);
    EXPECT_EQ(result.messages[1].rfind("polygon kept: r 10.000 mm, 8 sides, sagitta 0.7612 mm", 0), 0u)
        << result.messages[1];
    EXPECT_FALSE(result.low_poly);
    for (const auto& f : part.p.faces) {
        if (f) {
            EXPECT_TRUE(std::holds_alternative<qel::step::Plane>(f->surface));
        }
    }
}

}  // namespace facet_stage_b_round_screening_test
