/*
 * Checks torus fitting from the bare surface fit up to the judged region fit, on bands of quads
 * laid on a torus whose numbers are known beforehand. The builders return a SlicedTorus: its
 * provider holds the facets, and its rounds refer to them by id. torus_candidate_step turns a key
 * of round indexes into points, and fit_torus_to_rounds takes those points together with pointers
 * to the same rounds. The region tests start instead from a context and a key, and also check the
 * tolerance, the shape and the snapped radius. The closing tests try the snapping, median and
 * deviation helpers on small inputs that can be worked by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "qel/core/fault.hpp"
#include "qel/facet/torus/region_fit.hpp"
#include "qel/facet/torus/torus_fit.hpp"
#include "torus_fixtures.hpp"
#include "vec_expect.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_torus_fit_test {

using namespace qel::facet;
using qel::step::Vec3;
using qel::test::add_band;
using qel::test::add_facet;
using qel::test::band_round;
using qel::test::SlicedTorus;
using qel::test::TorusGeom;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The key holds positions in `rounds`, not facet ids, so it fits only the vector it was made from;
// an empty vector gives an empty key.
RoundKey all_of(const std::vector<Shape>& rounds) {
    RoundKey key;
    for (Id i = 0; i < rounds.size(); ++i)
        key.insert(i);
    return key;
}

// The pointers lead into the caller's vector, which must outlive them and must not be resized
// while they are in use.
std::vector<const Shape*> refs(const std::vector<Shape>& rounds) {
    std::vector<const Shape*> out;
    for (const Shape& s : rounds)
        out.push_back(&s);
    return out;
}

SlicedTorus elbow() { return qel::test::sliced_torus(qel::test::elbow_torus(), 0, 90, 24, 32); }

// Narrow bands of 16 quads centred at the given spine angles, each round's
// axis the spine tangent at the matching axis angle.
SlicedTorus bands(const TorusGeom& t, std::vector<double> at, std::vector<double> axis_at,
                  double theta0 = 0, double theta1 = 360) {
    SlicedTorus s;
    // Both lists are read by the same index, so `axis_at` needs at least as many entries as `at`.
    // Passing different angles lets a case give its rounds a sweep of centres that disagrees with
    // the turn of their axes.
    for (std::size_t k = 0; k < at.size(); ++k)
        s.rounds.push_back(band_round(t, at[k] - 1, at[k] + 1,
                                      add_band(s.provider, t, at[k] - 1, at[k] + 1, 16, theta0, theta1), axis_at[k]));
    return s;
}

// The largest distance of a facet centroid of the rounds from the torus.
double centroid_offset(const SlicedTorus& s, const TorusGeom& t) {
    // Starting at 0 makes rounds without facets count as lying on the torus.
    double worst = 0;
    for (const Shape& r : s.rounds)
        for (const Id f : r.facets) {
            const Vec3& c = s.provider.faces[f]->centroid;
            worst = std::max(worst, torus_max_deviation({&c, 1}, t.center, t.axis, t.major, t.minor));
        }
    return worst;
}

}  // namespace

TEST(TorusFit, ElbowSlicesGiveBackTheTorus) {
    const TorusGeom t = qel::test::elbow_torus();
    const SlicedTorus s = elbow();
    const auto points = torus_candidate_step(s.provider, s.rounds, all_of(s.rounds));
    // Every quad gives its four corners, so a corner shared by neighbouring quads is counted once
    // for each of them.
    ASSERT_EQ(points.size(), 24u * 32u * 4u);
    const auto fit = fit_torus_to_rounds(refs(s.rounds), points, false, 8);
    ASSERT_TRUE(fit);
    // Model units: 1e-7 is 1e-6 mm.
    expect_near(fit->center, t.center, 1e-7);
    // A torus axis has no preferred direction: the fit may return the opposite vector, hence the
    // absolute value.
    EXPECT_NEAR(std::fabs(qel::step::dot(fit->axis, t.axis)), 1.0, 1e-12);
    EXPECT_NEAR(fit->major, 2.5, 1e-7);
    EXPECT_NEAR(fit->minor, 0.5, 1e-7);
    EXPECT_LT(fit->max_dev, 1e-9);
    // The first and last slice centres lie at 1.875 and 88.125 degrees.
    EXPECT_NEAR(fit->turn, 86.25, 1e-9);
    // Neighbouring centres are 3.75 degrees apart and the gap back round the ring is 273.75, which
    // leaves 360 - 273.75 = 86.25.
    EXPECT_NEAR(fit->sweep, 86.25, 1e-9);
}

TEST(TorusFit, TwoRoundsAQuarterTurnApart) {
    const TorusGeom t{{0, 0, 0}, {0, 0, 1}, 4, 1};
    const SlicedTorus s = bands(t, {0, 90}, {0, 90});
    const auto points = torus_candidate_step(s.provider, s.rounds, {0, 1});
    const auto fit = fit_torus_to_rounds(refs(s.rounds), points, false, 8);
    ASSERT_TRUE(fit);
    EXPECT_NEAR(fit->turn, 90, 1e-9);
    EXPECT_NEAR(fit->sweep, 90, 1e-9);  // gaps of 90 and 270 degrees
    EXPECT_NEAR(fit->major, 4, 1e-9);
}

TEST(TorusFit, TurnExactlyTheMinimumIsEnough) {
    const SlicedTorus s = elbow();
    const auto points = torus_candidate_step(s.provider, s.rounds, all_of(s.rounds));
    // A low limit of 1 degree lets this fit through, so that its own turn can serve as the limit
    // below. A literal 86.25 could differ from the computed turn in the last bits and miss the
    // boundary.
    const auto first = fit_torus_to_rounds(refs(s.rounds), points, false, 1);
    ASSERT_TRUE(first);
    EXPECT_TRUE(fit_torus_to_rounds(refs(s.rounds), points, false, first->turn));
    // The next double above the turn is already too much, so the limit itself is included and no
    // slack is added to it.
    EXPECT_FALSE(fit_torus_to_rounds(refs(s.rounds), points, false, std::nextafter(first->turn, 180.0)));
    // Without rounds there is no fit, even though points are given; this is an ordinary empty
    // answer and not a fault.
    EXPECT_FALSE(fit_torus_to_rounds({}, points, false, 8));
}

TEST(TorusFit, LargeGroupsGiveTheSameFitOnOneAndEightThreads) {
    // Enough points for the two starts to run side by side, wobbled so that
    // they end on different tori; the fit must not depend on the threads.
    const SlicedTorus s = qel::test::sliced_torus(qel::test::elbow_torus(), 0, 90, 64, 64);
    auto points = torus_candidate_step(s.provider, s.rounds, all_of(s.rounds));
    // 64 slices x 64 quads x 4 corners is exactly 16384, so a coarser mesh would no longer meet
    // this size.
    ASSERT_GE(points.size(), 16384u);
    // Each point moves by at most 0.002 along x, y or z in turn. Copies of a shared corner have
    // different indexes and so move apart.
    for (std::size_t i = 0; i < points.size(); ++i)
        points[i][i % 3] += 2e-3 * std::sin(0.37 * static_cast<double>(i));
    std::vector<std::optional<RoundTorusFit>> fits;
    for (const char* threads : {"1", "8"})
        qel::test::with_threads(threads, [&] { fits.push_back(fit_torus_to_rounds(refs(s.rounds), points, false, 8)); });
    ASSERT_TRUE(fits[0] && fits[1]);
    // Exact comparison is meant here: a tolerance would hide a result that depends on which start
    // finishes first.
    EXPECT_EQ(fits[1]->center, fits[0]->center);
    EXPECT_EQ(fits[1]->axis, fits[0]->axis);
    EXPECT_EQ(fits[1]->major, fits[0]->major);
    EXPECT_EQ(fits[1]->minor, fits[0]->minor);
    EXPECT_EQ(fits[1]->max_dev, fits[0]->max_dev);
    EXPECT_EQ(fits[1]->turn, fits[0]->turn);
    // The wobble rules out a tight check; this only makes sure that the two equal answers are also
    // sensible.
    EXPECT_NEAR(fits[0]->minor, 0.5, 1e-2);
}

TEST(TorusFit, ASampledFitIteratesOnFewPointsButMeasuresThemAll) {
    const TorusGeom t = qel::test::elbow_torus();
    const SlicedTorus s = qel::test::sliced_torus(t, 0, 90, 64, 64);
    auto points = torus_candidate_step(s.provider, s.rounds, all_of(s.rounds));
    ASSERT_GE(points.size(), 16384u);
    const auto full = fit_torus_to_rounds(refs(s.rounds), points, false, 8);
    // 16384 points for a sample of 1000 give a stride of 16.384, rounded up to 17, so about 964
    // points are used.
    const auto sampled = fit_torus_to_rounds(refs(s.rounds), points, false, 8, 1000);
    ASSERT_TRUE(full && sampled);
    expect_near(sampled->center, full->center, 1e-7);
    EXPECT_NEAR(sampled->major, full->major, 1e-7);
    EXPECT_NEAR(sampled->minor, full->minor, 1e-7);
    EXPECT_LT(sampled->max_dev, 1e-9);
    // Sampling thins the points but not the rounds, so turn and sweep must agree exactly, while
    // centre and radii need only be close.
    EXPECT_EQ(sampled->turn, full->turn);
    EXPECT_EQ(sampled->sweep, full->sweep);

    // A point the sample passes over (it takes every 17th) still counts in
    // the deviation, so a region with one point off the surface is not
    // judged on the sample alone.
    const Vec3 off = qel::step::sub(points[1], t.center);
    // The shift of 0.01 points away from the torus centre, which need not be the surface normal.
    // The deviation can therefore be less than 0.01, and the check below asks for only half of it.
    points[1] = qel::step::add(points[1], qel::step::scale(qel::step::normalized(off), 0.01));
    const auto moved = fit_torus_to_rounds(refs(s.rounds), points, false, 8, 1000);
    ASSERT_TRUE(moved);
    EXPECT_GT(moved->max_dev, 0.005);
    // Up to the sample size, the sampled fit is the full one, bit for bit.
    const auto whole = fit_torus_to_rounds(refs(s.rounds), points, false, 8, points.size());
    // Both fits see the moved point, so the deviations compared are well above rounding noise.
    const auto exact = fit_torus_to_rounds(refs(s.rounds), points, false, 8);
    ASSERT_TRUE(whole && exact);
    EXPECT_EQ(whole->center, exact->center);
    EXPECT_EQ(whole->major, exact->major);
    EXPECT_EQ(whole->max_dev, exact->max_dev);
}

TEST(TorusFit, ANaNRoundRadiusIsABrokenInvariant) {
    SlicedTorus s = elbow();
    // One bad radius among 24 is enough. It has to end in a fault, because an empty result would
    // look like a region that merely is no torus.
    s.rounds[3].r = kNaN;
    const auto points = torus_candidate_step(s.provider, s.rounds, all_of(s.rounds));
    EXPECT_THROW(fit_torus_to_rounds(refs(s.rounds), points, false, 8), qel::InternalFault);
}

TEST(TorusFit, ShapeOfOrdinaryAndSpindleTori) {
    // An ordinary torus needs R > r. A spindle needs r / 2 <= R < r, with the lower end included
    // and the upper end not. NaN fails because it satisfies no comparison.
    EXPECT_TRUE(torus_shape_holds(2.0, 1.0, false));
    EXPECT_FALSE(torus_shape_holds(1.0, 1.0, false));
    EXPECT_FALSE(torus_shape_holds(1.0, 1.0, true));  // R = r: the spindle needs r > R
    EXPECT_TRUE(torus_shape_holds(0.5, 1.0, true));   // R = r / 2: accepted
    EXPECT_FALSE(torus_shape_holds(std::nextafter(0.5, 0.0), 1.0, true));
    EXPECT_FALSE(torus_shape_holds(kNaN, 1.0, true));
}

TEST(TorusFit, FacetCentroidExactlyTenTolOffIsKept) {
    // Axis z: the frame puts radial distance along x exactly, so the centroid
    // (5.625, 0, 0) lies 5.625 - 4 - 1 = 0.625 = 10 x 0.0625 off the torus.
    const TorusGeom t{{0, 0, 0}, {0, 0, 1}, 4, 1};
    Provider pv;
    const Id f = add_facet(pv, {{5.625, -1, 0}, {5.625, 1, 0}, {5.625, 0, 0}});
    // Exact equality matters: a centroid off by one bit would make the checks below test rounding
    // instead of the limit. All the numbers used here are exact in binary.
    ASSERT_EQ(pv.faces[f]->centroid, (Vec3{5.625, 0, 0}));
    Shape round;
    round.facets = {f};
    const std::vector<const Shape*> rounds{&round};
    TorusForm torus;
    torus.centre = t.center;
    torus.axis = t.axis;
    torus.major = t.major;
    torus.minor = t.minor;
    // The function answers true when a facet is too far off. 0.625 is not more than 10 x 0.0625,
    // so the facet stays; the next smaller tolerance puts the same centroid outside.
    EXPECT_FALSE(facets_off_torus(rounds, pv, torus, 0.0625));
    EXPECT_TRUE(facets_off_torus(rounds, pv, torus, std::nextafter(0.0625, 0.0)));
}

namespace {

struct RegionCase {
    std::string name;
    // A function rather than a finished region, so each case builds and alters its own copy when
    // its turn comes.
    std::function<SlicedTorus()> build;
    TorusVariant variant;
    double tol;  // a negative value: this many tenths of the largest centroid offset
    bool fits;
};

const TorusGeom kWide{{0.5, 0.25, -1}, {0, 0, 1}, 50, 10};
// R = 0.75 lies between r / 2 = 0.5 and r = 1, so this torus passes the spindle shape and fails
// the ordinary one.
const TorusGeom kSpindle{{0, 0, 0}, qel::step::normalized(Vec3{1, 1, 1}), 0.75, 1};

// Only the radius stated by the rounds changes; the facets stay where they are. The fit still
// finds the true tube radius, and just its comparison with the rounds' median is affected.
SlicedTorus with_radius(SlicedTorus s, double r) {
    for (Shape& round : s.rounds)
        round.r = r;
    return s;
}

}  // namespace

TEST(TorusRegionFit, JudgesEveryEdgeCase) {
    // Several cases sit on either side of a limit. A median of 11.6 is 16 percent of the fitted
    // radius 10 away and is refused, while 11.4 is 14 percent away and passes. A sweep of 40
    // against a turn of 28 is refused and 36 against 28 passes, yet 95 against 20 passes too: the
    // mismatch is not held against so wide a sweep.
    const std::vector<RegionCase> cases{
        {"elbow, ordinary", elbow, TorusVariant::ordinary, 0.05, true},
        {"elbow, small turn", elbow, TorusVariant::small_turn, 0.05, true},
        {"elbow, spindle", elbow, TorusVariant::inner, 0.05, false},
        {"one round",
         [] {
             // Cutting the list leaves the other slices' facets in the provider, but the key made
             // from the rounds no longer reaches them.
             SlicedTorus s = elbow();
             s.rounds.resize(1);
             return s;
         },
         TorusVariant::small_turn, 0.05, false},
        {"parallel axes", [] { return bands(kWide, {0, 10, 20}, {10, 10, 10}); }, TorusVariant::small_turn, 0.05, false},
        {"spindle torus, spindle fit", [] { return bands(kSpindle, {0, 30, 60, 90}, {0, 30, 60, 90}, -120, 120); },
         TorusVariant::inner, 0.05, true},
        {"spindle torus, ordinary fit", [] { return bands(kSpindle, {0, 30, 60, 90}, {0, 30, 60, 90}, -120, 120); },
         TorusVariant::ordinary, 0.05, false},
        {"minor 10, rounds' median 11.6",
         [] { return with_radius(bands(kWide, {0, 20, 40, 60}, {0, 20, 40, 60}), 11.6); }, TorusVariant::ordinary,
         0.05, false},
        {"minor 10, rounds' median 11.4",
         [] { return with_radius(bands(kWide, {0, 20, 40, 60}, {0, 20, 40, 60}), 11.4); }, TorusVariant::ordinary,
         0.05, true},
        {"sweep 40, turn 28", [] { return bands(kWide, {0, 20, 40}, {0, 14, 28}); }, TorusVariant::ordinary, 0.05,
         false},
        {"sweep 36, turn 28", [] { return bands(kWide, {0, 18, 36}, {0, 14, 28}); }, TorusVariant::ordinary, 0.05,
         true},
        {"sweep 95, turn 20", [] { return bands(kWide, {0, 47.5, 95}, {0, 10, 20}); }, TorusVariant::ordinary, 0.05,
         true},
        {"centroids just within 10 tol", elbow, TorusVariant::ordinary, -(1 + 1e-6), true},
        {"centroids just beyond 10 tol", elbow, TorusVariant::ordinary, -(1 - 1e-6), false},
        {"mixed side codes",
         [] {
             SlicedTorus s = elbow();
             // This round's axis runs along the tube like its neighbours', so its opposite side
             // code counts and the region is refused.
             s.rounds[5].sense = -1;
             return s;
         },
         TorusVariant::ordinary, 0.05, false},
        {"other side only along the axis",
         [] {
             SlicedTorus s = elbow();
             const TorusGeom t = qel::test::elbow_torus();
             // The extra round has no facets and so adds no points. Its axis is then turned onto
             // the torus axis, and with that its opposite side code must not spoil the fit.
             Shape along = band_round(t, 44, 46, {});
             along.axis = t.axis;
             along.sense = -1;
             s.rounds.push_back(along);
             return s;
         },
         TorusVariant::ordinary, 0.05, true},
    };
    for (const RegionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const SlicedTorus s = c.build();
        double tol = c.tol;
        // With -(1 + 1e-6), ten times the resulting tolerance is the largest offset plus one
        // millionth, so the worst centroid just passes. The offset is measured from the elbow
        // torus, so negative values suit only cases built on it.
        if (tol < 0)
            tol = -tol * centroid_offset(s, qel::test::elbow_torus()) / 10;
        const RoundFitContext context{s.provider, s.rounds, tol};
        // A new cache for each case: keys are bare round indexes, so different regions share them
        // and a common cache could answer with an earlier case's fit.
        FitCache cache;
        const MaybeScored fit = torus_region_fit(context, cache, all_of(s.rounds), c.variant);
        ASSERT_EQ(fit.has_value(), c.fits);
        if (!fit)
            continue;
        const auto& torus = std::get<TorusForm>(fit->candidate);
        // The region fit states the surface alone; the face and round lists and the side are still
        // at their defaults.
        EXPECT_TRUE(torus.faces.empty() && torus.rounds.empty() && !torus.inward);
        EXPECT_EQ(fit->score, torus.dev);
        EXPECT_LE(torus.dev, tol);
        EXPECT_EQ(torus.minor_use, snap_fitted_radius(torus.minor, tol, kRadiusStep));
    }
}

TEST(TorusRegionFit, SnapsTheFittedTubeRadius) {
    // Tube radius 5.012 mm: the 0.05 mm grid moves it by more than 0.2 tol, the
    // 0.01 mm step by 0.002 mm.
    TorusGeom t = qel::test::elbow_torus();
    t.minor = 0.5012;
    const SlicedTorus s = qel::test::sliced_torus(t, 0, 90, 24, 32);
    // With tolerance 0.005 a move of 0.2 x 0.005 = 0.001 is allowed. The coarse grid would give
    // 0.500, which is 0.0012 away; the fine step gives 0.501, only 0.0002 away.
    const MaybeScored fit = fit_round_group({s.provider, s.rounds, 0.005}, all_of(s.rounds), false, 8);
    ASSERT_TRUE(fit);
    const auto& torus = std::get<TorusForm>(fit->candidate);
    // The fitted radius itself stays untouched; the rounded value goes to minor_use only.
    EXPECT_NEAR(torus.minor, 0.5012, 1e-9);
    EXPECT_NEAR(torus.minor_use, 0.501, 1e-12);
    EXPECT_NEAR(torus.major, 2.5, 1e-9);
    // The fourth field is the snapping step, and 0 turns snapping off.
    const MaybeScored unsnapped = fit_round_group({s.provider, s.rounds, 0.005, 0}, all_of(s.rounds), false, 8);
    ASSERT_TRUE(unsnapped);
    EXPECT_EQ(std::get<TorusForm>(unsnapped->candidate).minor_use, std::get<TorusForm>(unsnapped->candidate).minor);
}

TEST(SnapFittedRadius, WorkedValues) {
    struct Case {
        double f, tol, step, snapped;
    };
    // 2.5031 with tolerance 0.02 may move 0.004 and reaches 2.505 on the 0.005 grid. 2.5019 with
    // 0.005 may move only 0.001, too little for 2.500, so the step gives 2.502. 2.5136 would have
    // to move 0.0004 to 2.514, more than its whole tolerance of 0.0003, and stays. A zero step
    // switches off the coarse grid as well.
    for (const Case& c : std::vector<Case>{{1.2347, 0.001, 0.001, 1.235},
                                           {1.2371, 0.001, 0.001, 1.237},
                                           {2.5031, 0.02, 0.001, 2.505},
                                           {2.5019, 0.005, 0.001, 2.502},
                                           {2.5136, 0.0003, 0.001, 2.5136},
                                           {2.5031, 0.02, 0, 2.5031},
                                           {kNaN, 0.02, 0.001, kNaN}}) {
        SCOPED_TRACE(c.f);
        const double got = snap_fitted_radius(c.f, c.tol, c.step);
        // NaN is unequal even to itself, so a nearness check could not pass for it.
        if (std::isnan(c.snapped))
            EXPECT_TRUE(std::isnan(got));
        else
            EXPECT_NEAR(got, c.snapped, 1e-12);
    }
}

TEST(ResidualMedian, UpperMiddleOfTheSortedResiduals) {
    // Distances 0.5, 0, 2, 1 from the unit sphere: sorted 0, 0.5, 1, 2, index 2.
    const std::vector<Vec3> points{{1.5, 0, 0}, {0, 1, 0}, {0, 0, 3}, {-2, 0, 0}};
    EXPECT_DOUBLE_EQ(sphere_residual_median(points, {0, 0, 0}, 1), 1.0);
    // Torus about z, major 4, minor 1: distances 0, 1, 0.5.
    const std::vector<Vec3> ring{{5, 0, 0}, {0, 6, 0}, {-4, 0, 1.5}};
    EXPECT_DOUBLE_EQ(torus_residual_median(ring, {0, 0, 0}, {0, 0, 1}, 4, 1), 0.5);
    // An empty list has no middle element and is a fault here, whereas the largest deviation of no
    // points is 0.
    EXPECT_THROW(sphere_residual_median({}, {0, 0, 0}, 1), qel::InternalFault);
    EXPECT_THROW(torus_residual_median({}, {0, 0, 0}, {0, 0, 1}, 4, 1), qel::InternalFault);
}

// The largest deviation, taken two points at a time, is that of the worst
// single point wherever it sits (either lane, an odd last point) and passes
// over a point with no distance; no points give 0.
TEST(TorusMaxDeviation, WorstPointInAnyPlace) {
    const Vec3 c{1, 2, 3}, axis{0, 0, 1};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // These lie 0.99, 0.8, 0.5, 0.9 and 2.5 off the surface. The first is the worst for the
    // prefixes of one to four points, and the unpaired fifth takes over when all are used.
    const std::vector<Vec3> base{{5.01, 2, 3}, {1, 6.2, 3}, {-3, 2, 3.5}, {1, -2, 2.9}, {1.5, 2, 3}};
    double single_worst = 0;
    for (const Vec3& p : base) single_worst = std::max(single_worst, torus_max_deviation({&p, 1}, c, axis, 4, 1));
    ASSERT_GT(single_worst, 0.2);
    for (std::size_t n = 1; n <= base.size(); ++n) {
        std::vector<Vec3> points(base.begin(), base.begin() + static_cast<std::ptrdiff_t>(n));
        double expected = 0;
        // Calls with one point each serve as the reference, since no pairing takes place in them.
        for (const Vec3& p : points) expected = std::max(expected, torus_max_deviation({&p, 1}, c, axis, 4, 1));
        EXPECT_EQ(torus_max_deviation(points, c, axis, 4, 1), expected) << n << " points";
        // After an odd number of points the NaN shares a pair with the last real one, and after an
        // even number it stands alone; neither may change the result.
        points.push_back({nan, 0, 0});
        EXPECT_EQ(torus_max_deviation(points, c, axis, 4, 1), expected) << n << " points and a NaN";
    }
    EXPECT_EQ(torus_max_deviation({}, c, axis, 4, 1), 0.0);
}

}  // namespace facet_torus_fit_test
