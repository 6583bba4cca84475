#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "qel/core/fault.hpp"
#include "qel/facet/geometry/circle_fit.hpp"
#include "qel/facet/geometry/linalg.hpp"
#include "qel/facet/parallel/parallel.hpp"
#include "qel/facet/rounds/detect.hpp"
#include "vec_expect.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_rounds_detect_test {

using namespace qel::facet;
using qel::step::Vec3;

namespace {

constexpr double kDeg = std::numbers::pi / 180;

// A provider assembled facet by facet; neighbours are linked explicitly.
struct Facets {
    Provider provider;

    Id add(std::vector<Vec3> vertices) {
        ProviderFace f;
        f.face = provider.faces.size();
        const NewellArea na = newell_area(vertices);
        f.normal = na.normal;
        f.area = na.area;
        Vec3 sum{0, 0, 0};
        for (const Vec3& p : vertices) sum = qel::step::add(sum, p);
        f.centroid = qel::step::scale(sum, 1.0 / static_cast<double>(vertices.size()));
        f.vertices = vertices;
        provider.faces.push_back(f);
        provider.neighbours.push_back();
        provider.ids.push_back(f.face);
        return f.face;
    }
    void link(Id a, Id b) {
        provider.neighbours.add(a, b);
        provider.neighbours.add(b, a);
    }
};

// A strip of quads on the cone of radius r0 + taper z about the z axis from
// z = 0 to `height`, between the angles of `edges` (degrees from +x), then
// turned by `tilt` degrees about the x axis. Boss normals point away from the
// axis, hole normals towards it. Facet k lies between edges k and k+1; a strip
// whose last edge is the first plus 360 closes.
struct Strip {
    double r0 = 1;
    double taper = 0;
    double height = 1;
    std::vector<double> edges;
    bool hole = false;
    double tilt = 0;
    std::size_t split_first = 0;  // extra points on each long edge of facet 0

    Vec3 at(double deg, double z) const {
        const double r = r0 + taper * z;
        const Vec3 p{r * std::cos(deg * kDeg), r * std::sin(deg * kDeg), z};
        const double c = std::cos(tilt * kDeg), s = std::sin(tilt * kDeg);
        return {p[0], p[1] * c - p[2] * s, p[1] * s + p[2] * c};
    }

    std::vector<Id> build(Facets& out) const {
        std::vector<Id> ids;
        for (std::size_t k = 0; k + 1 < edges.size(); ++k) {
            const double a = edges[k], b = edges[k + 1];
            std::vector<Vec3> q{at(a, 0), at(b, 0)};
            const std::size_t extra = k == 0 ? split_first : 0;
            for (std::size_t j = 1; j <= extra; ++j) q.push_back(at(b, height * j / (extra + 1)));
            q.push_back(at(b, height));
            q.push_back(at(a, height));
            for (std::size_t j = extra; j >= 1; --j) q.push_back(at(a, height * j / (extra + 1)));
            if (hole)
                std::reverse(q.begin(), q.end());
            ids.push_back(out.add(std::move(q)));
        }
        for (std::size_t k = 0; k + 1 < ids.size(); ++k) out.link(ids[k], ids[k + 1]);
        if (edges.size() > 2 && std::fabs(edges.back() - edges.front() - 360) < 1e-9)
            out.link(ids.back(), ids.front());
        return ids;
    }
};

std::vector<double> even_edges(double from, double step, std::size_t count) {
    std::vector<double> e;
    for (std::size_t k = 0; k <= count; ++k) e.push_back(from + step * static_cast<double>(k));
    return e;
}

Strip cylinder(double r, std::size_t count = 24) {
    Strip s;
    s.r0 = r;
    s.edges = even_edges(0, 360.0 / static_cast<double>(count), count);
    return s;
}

DetectHints hints(const FaceSet* allowed, std::vector<Id>* consulted = nullptr) {
    DetectHints h;
    h.allowed = allowed;
    h.consulted = consulted;
    return h;
}

DetectHints axis_hint(const Vec3& axis, std::optional<Vec3> point = std::nullopt) {
    DetectHints h;
    h.axis = axis;
    h.point = point;
    return h;
}

constexpr double kTol = 0.01;
constexpr double kAngle = 1.0;
constexpr double kGrid = 0.001;

DetectResult detect(const Provider& p, Id seed, double tol = kTol, bool snap = false, const DetectHints& hints = {}) {
    return detect_round(p, seed, tol, kAngle, snap, kGrid, hints);
}

Shape shape_of(const DetectResult& r) {
    if (const auto* e = std::get_if<DetectError>(&r))
        ADD_FAILURE() << "detection failed: " << e->message;
    const auto* s = std::get_if<Shape>(&r);
    return s ? *s : Shape{};
}

std::string error_of(const DetectResult& r) {
    const auto* e = std::get_if<DetectError>(&r);
    return e ? e->message : "(a round)";
}

// Every field of a detection result as exact bits: equal texts, equal results.
std::string signature(const DetectResult& r) {
    if (const auto* e = std::get_if<DetectError>(&r))
        return "error " + std::to_string(e->face_id) + " " + e->message + ";";
    const Shape& s = std::get<Shape>(r);
    std::string out = "shape";
    auto bits = [&](double x) { out += " " + std::to_string(std::bit_cast<std::uint64_t>(x)); };
    for (const Id f : s.facets) out += " f" + std::to_string(f);
    for (const Vec3* v : {&s.axis, &s.centre, &s.u, &s.v})
        for (double x : *v) bits(x);
    for (double x : {s.r_mid, s.r, s.start, s.sweep, s.len, s.rms, s.chord_r, s.fit_taper, s.taper}) bits(x);
    out += " " + std::to_string(s.normal_cells) + " " + std::to_string(s.sense) + " " + std::to_string(s.full) +
           std::to_string(s.axis_snapped) + ";";
    return out;
}

// A model with several rounds and a flat patch: a full boss, a full hole, a
// cone, a 90 degree fillet between two planes, a 3 x 3 plane grid and two
// strips with one wide facet each.
Facets sample_model() {
    Facets m;
    cylinder(1).build(m);
    Strip hole = cylinder(1);
    hole.hole = true;
    hole.build(m);
    Strip cone = cylinder(1);
    cone.taper = 0.2;
    cone.build(m);
    Strip fillet;
    fillet.r0 = 0.5;
    fillet.height = 2;
    fillet.edges = even_edges(0, 15, 6);
    const std::vector<Id> f = fillet.build(m);
    // Planes tangent at both ends of the fillet, each a quad 2 units wide.
    const Id a = m.add({fillet.at(0, 0), fillet.at(0, 2), {0.5, -2, 2}, {0.5, -2, 0}});
    const Id b = m.add({fillet.at(90, 2), fillet.at(90, 0), {-2, 0.5, 0}, {-2, 0.5, 2}});
    m.link(a, f.front());
    m.link(b, f.back());
    std::vector<Id> grid;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            grid.push_back(m.add({{10.0 + x, 10.0 + y, 0}, {11.0 + x, 10.0 + y, 0}, {11.0 + x, 11.0 + y, 0},
                                  {10.0 + x, 11.0 + y, 0}}));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
            if (x < 2)
                m.link(grid[y * 3 + x], grid[y * 3 + x + 1]);
            if (y < 2)
                m.link(grid[y * 3 + x], grid[(y + 1) * 3 + x]);
        }
    // Two strips, each with one facet near a quarter turn (95 and 85 degrees),
    // which the fast span test decides without the exact one.
    for (const std::vector<double>& edges : {std::vector<double>{0, 30, 125, 155}, std::vector<double>{0, 30, 115, 145}}) {
        Strip wide;
        wide.r0 = 3;
        wide.edges = edges;
        wide.build(m);
    }
    return m;
}

}  // namespace

TEST(DetectRound, FullCylinderOf24Facets) {
    Facets m;
    const auto ids = cylinder(1).build(m);
    const Shape s = shape_of(detect(m.provider, 5));
    EXPECT_TRUE(s.full);
    EXPECT_EQ(s.sweep, 360.0);
    EXPECT_EQ(s.start, 0.0);
    EXPECT_EQ(std::set<Id>(s.facets.begin(), s.facets.end()), std::set<Id>(ids.begin(), ids.end()));
    EXPECT_EQ(s.facets.front(), 5u);
    expect_near(s.axis, {0, 0, 1}, 1e-9);
    expect_near(s.centre, {0, 0, 0.5}, 1e-9);
    EXPECT_NEAR(s.r_mid, 1.0, 1e-9);
    EXPECT_EQ(s.r, 1.0);
    EXPECT_NEAR(s.len, 1.0, 1e-12);
    EXPECT_EQ(s.taper, 0.0);
    EXPECT_NEAR(s.chord_r, std::cos(7.5 * kDeg), 1e-9);
    EXPECT_LT(s.rms, 1e-9);
    EXPECT_EQ(s.normal_cells, 24u);
    EXPECT_EQ(s.sense, 1);
    EXPECT_FALSE(s.axis_snapped);
    EXPECT_FALSE(s.is_cone());
}

TEST(DetectRound, HoleAndBossOfEqualRadiusDifferInSense) {
    for (const bool hole : {false, true}) {
        Facets m;
        Strip s = cylinder(2);
        s.hole = hole;
        s.build(m);
        const Shape r = shape_of(detect(m.provider, 0));
        EXPECT_EQ(r.sense, hole ? -1 : 1);
        EXPECT_EQ(r.r, 2.0);
        EXPECT_TRUE(r.full);
    }
}

// The fillet runs from +x to +y. About the axis +z the frame is u = -y, v = +x,
// so the covered range starts at 90 degrees (the +x edge) and spans 90.
TEST(DetectRound, NinetyDegreeFilletBetweenTwoPlanes) {
    const Facets m = sample_model();
    const Id first = 72;  // the fillet's facets follow the three full rounds
    const Shape s = shape_of(detect(m.provider, first + 2));
    EXPECT_EQ(s.facets.size(), 6u);
    EXPECT_FALSE(s.full);
    EXPECT_NEAR(s.sweep, 90, 1e-9);
    EXPECT_NEAR(s.start, 90, 1e-9);
    expect_near(s.u, {0, -1, 0}, 1e-9);
    EXPECT_EQ(s.r, 0.5);
    EXPECT_NEAR(s.len, 2, 1e-12);
    for (const Id f : s.facets) EXPECT_TRUE(f >= first && f < first + 6) << f;
}

TEST(DetectRound, ConeStripKeepsItsTaper) {
    Facets m;
    Strip cone = cylinder(1);
    cone.taper = 0.2;
    cone.build(m);
    const Shape s = shape_of(detect(m.provider, 3));
    EXPECT_TRUE(s.full);
    EXPECT_TRUE(s.is_cone());
    expect_near(s.axis, {0, 0, 1}, 1e-9);
    EXPECT_NEAR(s.fit_taper, 0.2, 1e-9);
    EXPECT_NEAR(s.taper, 0.2, 1e-9);  // ends 1.0 and 1.2 lie on the diameter grid
    EXPECT_NEAR(s.r_mid, 1.1, 1e-9);
    EXPECT_NEAR(s.r, 1.1, 1e-9);
    EXPECT_EQ(s.sense, 1);
}

TEST(DetectRound, AxisSnapsToZWithinTwoDegreesOnly) {
    struct Case {
        double tilt;
        bool snapped;
    };
    for (const Case c : {Case{1.5, true}, Case{-1.5, true}, Case{2.5, false}}) {
        Facets m;
        Strip s = cylinder(1);
        s.height = 0.2;
        s.tilt = c.tilt;
        s.build(m);
        const Shape r = shape_of(detect(m.provider, 0, kTol, true));
        EXPECT_EQ(r.axis_snapped, c.snapped) << c.tilt;
        if (c.snapped)
            EXPECT_EQ(r.axis, (Vec3{0, 0, 1})) << c.tilt;
        else
            expect_near(r.axis, {0, -std::sin(c.tilt * kDeg), std::cos(c.tilt * kDeg)}, 1e-9);
        // Without the switch the tilted axis stays.
        const Shape plain = shape_of(detect(m.provider, 0, kTol, false));
        EXPECT_FALSE(plain.axis_snapped);
        expect_near(plain.axis, {0, -std::sin(c.tilt * kDeg), std::cos(c.tilt * kDeg)}, 1e-9);
    }
}

TEST(DetectRound, CylinderRadiusSnapsToHalfHundredthOrDiameterGrid) {
    struct Case {
        double radius, tol, expected;
    };
    // 1.0015 is within 0.2 tol of 1.0; 1.0034 is 0.0016 from 1.005, beyond
    // 0.2 tol = 0.001, so its diameter 2.0068 goes to the 0.001 grid.
    for (const Case c : {Case{1.0015, 0.01, 1.0}, Case{1.0034, 0.005, 1.0035}}) {
        Facets m;
        cylinder(c.radius).build(m);
        const Shape s = shape_of(detect(m.provider, 0, c.tol));
        EXPECT_NEAR(s.r, c.expected, 1e-12) << c.radius;
        EXPECT_NEAR(s.r_mid, c.radius, 1e-9);
        EXPECT_EQ(s.taper, 0.0);
    }
}

TEST(DetectRound, EachRefusalHasItsText) {
    const Facets model = sample_model();
    const Id plane_centre = 78 + 2 + 4;  // fillet planes, then the middle of the 3 x 3 grid
    EXPECT_EQ(error_of(detect(model.provider, plane_centre)), "no start estimate: facet and neighbours are coplanar");
    const FaceSet none;
    EXPECT_EQ(error_of(detect(model.provider, 0, kTol, false, hints(&none))),
              "no start estimate: facet and neighbours are coplanar");
    const DetectResult flat = detect(model.provider, plane_centre);
    const auto* e = std::get_if<DetectError>(&flat);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->face_id, plane_centre);

    // A seed of 68 corners is not thin, so it cannot be part of its own round.
    Facets wide;
    Strip w = cylinder(1);
    w.split_first = 32;
    w.build(wide);
    EXPECT_EQ(wide.provider.faces[0]->vertices.size(), 68u);
    EXPECT_EQ(error_of(detect(wide.provider, 0)), "seed facet does not fit the detected shape");

    Facets pair;
    Strip two;
    two.edges = {0, 15, 30};
    two.build(pair);
    EXPECT_EQ(error_of(detect(pair.provider, 0)), "fewer than 3 distinct facet directions");

    // Six facets of 5 degrees and one of 60: the widest is 12 times the median.
    Facets uneven;
    Strip u;
    u.edges = {0, 5, 10, 15, 20, 25, 30, 90};
    u.build(uneven);
    EXPECT_EQ(error_of(detect(uneven.provider, 0)), "facet widths do not fit a rounding");
}

// Detections one after the other on one thread, each bounded by its own
// allowed set (or by none): no set may leak into the next detection.
TEST(DetectRound, AllowedSetBoundsTheRoundAndConsultedListsWhatWasRead) {
    Facets m;
    cylinder(1).build(m);
    const FaceSet first{1, 2, 3, 4, 5, 6, 7, 8};
    const FaceSet later{3, 4, 5, 6, 7, 8, 9, 10};
    const FaceSet* sets[] = {&first, &later, &first, nullptr, &later};
    for (const FaceSet* allowed : sets) {
        std::vector<Id> consulted;
        const Shape s = shape_of(detect(m.provider, 4, kTol, false, hints(allowed, &consulted)));
        if (!allowed) {
            EXPECT_TRUE(s.full);
            EXPECT_EQ(s.facets.size(), 24u);
            continue;
        }
        EXPECT_EQ(std::set<Id>(s.facets.begin(), s.facets.end()), *allowed);
        EXPECT_FALSE(s.full);
        EXPECT_NEAR(s.sweep, 120, 1e-9);
        EXPECT_EQ(std::set<Id>(consulted.begin(), consulted.end()), *allowed);
    }
}

TEST(DetectRound, AxisHintsRefitAboutTheGivenLine) {
    Facets m;
    Strip s = cylinder(1);
    s.edges = even_edges(0, 15, 8);
    s.build(m);
    // The axis through (0.001, 0, 0): every vertex now lies within tol of a
    // radius about it, so the region stays and the fit moves onto that line.
    const Shape line =
        shape_of(detect(m.provider, 3, kTol, true, axis_hint({0, 0, 1}, Vec3{0.001, 0, 0})));
    expect_near(line.centre, {0.001, 0, 0.5}, 1e-12);
    EXPECT_EQ(line.facets.size(), 8u);
    EXPECT_FALSE(line.axis_snapped);
    const Shape axis = shape_of(detect(m.provider, 3, kTol, false, axis_hint({0, 0, 1})));
    expect_near(axis.axis, {0, 0, 1}, 0);
    expect_near(axis.centre, {0, 0, 0.5}, 1e-9);
}

TEST(DetectRound, SeedJobsGiveTheSameResultsOnOneOrEightThreads) {
    const Facets m = sample_model();
    auto run = [&](const char* threads) {
        setenv("QF_THREADS", threads, 1);
        auto pairs = parallel_filter_map(m.provider.ids.size(), [&](std::uint64_t i) -> std::optional<std::string> {
            std::vector<Id> consulted;
            const DetectResult r = detect(m.provider, m.provider.ids[i], kTol, true, hints(nullptr, &consulted));
            return signature(r) + " consulted " + std::to_string(consulted.size());
        });
        unsetenv("QF_THREADS");
        std::sort(pairs.begin(), pairs.end());
        return pairs;
    };
    const auto one = run("1");
    ASSERT_EQ(one.size(), m.provider.ids.size());
    EXPECT_EQ(run("8"), one);
}

// QF_SPAN_CHECK compares every fast quarter-span answer with the exact test.
// It is read once per process, so the checked run happens in a fresh process
// (a re-executed death test), whose results must equal this process's.
TEST(DetectRoundDeathTest, SpanCrossCheckChangesNoResult) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Facets m = sample_model();
    auto digest = [&] {
        std::uint64_t h = 1469598103934665603ull;  // FNV-1a over every result's signature
        for (const Id id : m.provider.ids)
            for (const char c : signature(detect(m.provider, id, kTol, true))) h = (h ^ std::uint8_t(c)) * 1099511628211ull;
        return "results " + std::to_string(h) + " end";
    };
    const std::string plain = digest();
    setenv("QF_SPAN_CHECK", "", 1);
    EXPECT_EXIT(
        {
            std::fprintf(stderr, "%s\n", digest().c_str());
            std::exit(0);
        },
        testing::ExitedWithCode(0), plain);
    unsetenv("QF_SPAN_CHECK");
}

TEST(FacetFits, QuarterTurnFacetIsRejectedJustBelowIsNot) {
    ConeEstimate e;
    e.axis = {0, 0, 1};
    axis_frame(e.axis, e.u, e.v);
    e.r = 1;
    Facets m;
    for (const double span : {90.0, 89.99}) {
        Strip s;
        s.edges = {0, span};
        const Id id = s.build(m).front();
        const ProviderFace& f = *m.provider.faces[id];
        EXPECT_NEAR(facet_span(f, e).span, span, 1e-9);
        EXPECT_EQ(facet_fits(f, e, 0.01, 0.01), span < 90) << span;
    }
}

// A facet whose far vertex lies within a few units in the last place of the
// distance bound fits exactly when the hypot of its offset from the axis is
// within the bound, on both sides of it and on either side of the axis.
TEST(FacetFits, VertexAtTheDistanceBoundIsDecidedAsHypotDecidesIt) {
    ConeEstimate e;
    e.axis = {0, 0, 1};
    e.u = {1, 0, 0};
    e.v = {0, 1, 0};
    e.r = 1;
    const double vtol = 0.01;
    std::size_t fits = 0, refused = 0;
    for (const double turn : {0.3, 0.3 + std::numbers::pi}) {
        const double c = std::cos(turn), s = std::sin(turn);
        const double x0 = (1 + vtol) * c, y0 = (1 + vtol) * s;
        for (int k = -40; k <= 40; ++k) {
            double x = x0;
            for (int i = 0; i < std::abs(k); ++i) x = std::nextafter(x, k > 0 ? 2 * x : 0.0);
            Facets m;
            // The near vertices lie on the round; the far one at the bound.
            const double a = turn - 0.02, b = turn + 0.02;
            const Id id = m.add({{std::cos(a), std::sin(a), 0}, {std::cos(b), std::sin(b), 0}, {x, y0, 0.5}});
            const ProviderFace& f = *m.provider.faces[id];
            e.sense = f.normal[0] * c + f.normal[1] * s >= 0 ? 1 : -1;
            const bool expected = std::fabs(std::hypot(x, y0) - 1) <= vtol;
            EXPECT_EQ(facet_fits(f, e, vtol, 0.1), expected) << "turn " << turn << " step " << k;
            (expected ? fits : refused) += 1;
        }
    }
    // The sweep crosses the bound.
    EXPECT_GT(fits, 0u);
    EXPECT_GT(refused, 0u);
}

// A taper of many narrow facets (r 0.7 down to 0.5 over 1): any seed's few
// neighbours span only a small arc, and the cone through them must still be
// found, not a short cylinder leaning along the facets.
TEST(DetectRound, TaperOfNarrowFacetsIsOneFullCone) {
    for (const std::size_t around : {64u, 128u}) {
        SCOPED_TRACE(around);
        Facets m;
        Strip cone = cylinder(0.7, around);
        cone.taper = -0.2;
        cone.build(m);
        for (const Id seed : {Id{0}, Id{5}, Id{around / 2}}) {
            const Shape s = shape_of(detect_round(m.provider, seed, 0.005, kAngle, true, kGrid, {}));
            EXPECT_EQ(s.facets.size(), around);
            EXPECT_TRUE(s.full);
            expect_near(s.axis, {0, 0, 1}, 1e-9);
            EXPECT_NEAR(s.taper, -0.2, 1e-9);
            EXPECT_NEAR(s.r, 0.6, 1e-9);
        }
    }
}

// A caller that takes no round smaller than `least` facets: with an axis hint
// and no point the region is final once it settles, so a smaller one is
// refused and a large enough one comes back exactly as without the bound.
// With a point the region is grown again afterwards and the bound does not
// apply.
// The refinement loop on made-up steps: the estimate of a region is the
// region itself (none for region {9}), and each estimate grows the region the
// table names. Whatever the path (settling, swinging between regions from
// any refit, a failed fit), the loop ends where refitting to the limit ends,
// and a cycle saves the refits after its first round.
TEST(RefineRegion, ACycleEndsWhereRefittingToTheLimitEnds) {
    using Ids = std::vector<Id>;
    const struct {
        const char* name;
        std::vector<std::pair<Ids, Ids>> next;
        int limit;
        int fits;  // refits the loop makes
    } cases[] = {
        {"settles, order aside", {{{1}, {1, 2}}, {{1, 2}, {1, 2, 3}}, {{1, 2, 3}, {3, 2, 1}}}, 20, 3},
        {"swings between two", {{{1}, {1, 2}}, {{1, 2}, {1}}}, 20, 2},
        {"swings between two, odd limit", {{{1}, {1, 2}}, {{1, 2}, {1}}}, 19, 2},
        {"three-cycle after two", {{{1}, {2}}, {{2}, {3}}, {{3}, {4}}, {{4}, {5}}, {{5}, {3}}}, 20, 5},
        {"three-cycle, limit 7", {{{1}, {2}}, {{2}, {3}}, {{3}, {4}}, {{4}, {5}}, {{5}, {3}}}, 7, 5},
        {"limit before the cycle closes", {{{1}, {2}}, {{2}, {3}}, {{3}, {4}}, {{4}, {5}}, {{5}, {3}}}, 4, 4},
        {"fit fails", {{{1}, {2}}, {{2}, {9}}}, 20, 3},
    };
    for (const auto& c : cases) {
        std::map<Ids, Ids> next(c.next.begin(), c.next.end());
        int fits = 0;
        const auto fit = [&](const Ids& r) -> std::optional<Ids> {
            ++fits;
            return r == Ids{9} ? std::nullopt : std::optional<Ids>(r);
        };
        const auto grow = [&](const Ids& e) { return next.at(e); };
        // Refitting to the limit, as the loop did before cycles were followed.
        Ids estimate{0}, region{1};
        for (int k = 0; k < c.limit; ++k) {
            const auto refit = fit(region);
            if (!refit) break;
            Ids grown = grow(*refit);
            estimate = *refit;
            const bool settled = same_ids(grown, region);
            region = grown;
            if (settled) break;
        }
        fits = 0;
        const auto [e, r] = refine_region(Ids{0}, Ids{1}, c.limit, fit, grow);
        EXPECT_EQ(e, estimate) << c.name;
        EXPECT_EQ(r, region) << c.name;
        EXPECT_EQ(fits, c.fits) << c.name;
    }
}

TEST(DetectRound, LeastFacetsRefusesOnlyASettledSmallerRegion) {
    Facets m;
    cylinder(1).build(m);
    const FaceSet allowed{1, 2, 3, 4, 5, 6, 7, 8};
    DetectHints h = axis_hint({0, 0, 1});
    h.allowed = &allowed;
    const std::string unbounded = signature(detect(m.provider, 4, kTol, true, h));
    ASSERT_EQ(shape_of(detect(m.provider, 4, kTol, true, h)).facets.size(), 8u);
    h.least = 8;
    EXPECT_EQ(signature(detect(m.provider, 4, kTol, true, h)), unbounded);
    h.least = 9;
    EXPECT_EQ(error_of(detect(m.provider, 4, kTol, true, h)), "region smaller than the caller needs");
    h.point = Vec3{0, 0, 0};
    EXPECT_EQ(shape_of(detect(m.provider, 4, kTol, true, h)).facets.size(), 8u);
}

// One course per seed, finished about several lines, must give what a whole
// detection about each line gives, and together they must have consulted
// what it consulted. Every seed of the sample model (rounds, a fillet, a
// plane grid, refusals), free of or bound to an allowed set, about lines the
// seeds' rounds lie on and off.
TEST(DetectRound, ACourseFinishedAboutEachLineIsTheDetectionAboutIt) {
    const Facets m = sample_model();
    const FaceSet bound{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const std::pair<Vec3, Vec3> lines[] = {
        {{0, 0, 1}, {0, 0, 0}}, {{0, 0, 1}, {0.004, 0, 0}}, {{0, 0, 1}, {0.5, 0, 0}}, {{1, 0, 0}, {0, 0, 0}}};
    const auto sorted = [](std::vector<Id> v) {
        std::sort(v.begin(), v.end());
        v.erase(std::unique(v.begin(), v.end()), v.end());
        return v;
    };
    std::size_t finished = 0;
    for (const FaceSet* allowed : {static_cast<const FaceSet*>(nullptr), &bound}) {
        for (const Id seed : m.provider.ids) {
            std::vector<Id> course_read;
            const auto course = detect_course(m.provider, seed, kTol, kAngle, hints(allowed, &course_read));
            for (const auto& [axis, point] : lines) {
                std::vector<Id> whole_read;
                DetectHints h = hints(allowed, &whole_read);
                h.axis = axis;
                h.point = point;
                const std::string whole = signature(detect(m.provider, seed, kTol, false, h));
                std::vector<Id> read = course_read;
                h.consulted = &read;
                const std::string parts =
                    std::holds_alternative<DetectError>(course)
                        ? signature(std::get<DetectError>(course))
                        : signature(finish_detection(m.provider, seed, std::get<DetectCourse>(course), kTol, kAngle,
                                                     false, kGrid, h));
                EXPECT_EQ(parts, whole) << "seed " << seed;
                EXPECT_EQ(sorted(read), sorted(whole_read)) << "seed " << seed;
                finished += std::holds_alternative<DetectCourse>(course);
            }
        }
    }
    EXPECT_GT(finished, 0u);
}

// The axis fit projects only the points the circle fit keeps of a long list;
// its result must equal the fit of the whole projected list, with the mean
// height over every vertex. Lists below, at and above the thinning threshold,
// and one whose length is no multiple of the stride.
TEST(FitAboutAxis, EqualsTheFitOfEveryProjectedVertex) {
    const Vec3 axis = qel::step::normalized(Vec3{0.1, -0.2, 1});
    for (const std::size_t quads : {50u, 100u, 101u, 431u}) {
        SCOPED_TRACE(quads);
        Facets m;
        // A wavy cone strip, so every point the fit keeps matters.
        for (std::size_t k = 0; k < quads; ++k) {
            std::vector<Vec3> q;
            for (std::size_t j = 0; j < 4; ++j) {
                const double t = static_cast<double>(4 * k + j);
                const double a = 0.7 * t * kDeg, z = (j == 1 || j == 2) ? 1.0 + 0.01 * std::sin(t) : 0.0;
                const double r = 2 + 0.05 * z + 0.003 * std::sin(3.7 * t);
                q.push_back({r * std::cos(a), r * std::sin(a), z});
            }
            m.add(q);
        }
        FacetRefs refs;
        for (Id i = 0; i < m.provider.faces.size(); ++i) refs.push_back(&*m.provider.faces[i]);
        const auto e = fit_about_axis(refs, axis);
        ASSERT_TRUE(e);
        std::vector<Vec3> pts;
        double hsum = 0;
        for (const ProviderFace* f : refs)
            for (const Vec3& p : f->vertices) {
                pts.push_back({qel::step::dot(p, e->u), qel::step::dot(p, e->v), qel::step::dot(p, axis)});
                hsum += pts.back()[2];
            }
        const double h0 = hsum / static_cast<double>(pts.size());
        const auto c = fit_cone_circle(pts, h0);
        ASSERT_TRUE(c);
        EXPECT_EQ(e->h0, h0);
        EXPECT_EQ(e->cx, c->center[0]);
        EXPECT_EQ(e->cy, c->center[1]);
        EXPECT_EQ(e->r, c->r0);
        EXPECT_EQ(e->taper, c->k);
    }
}

// The bounds found without hypot must hold the rms formed with hypot, summed
// in either order, for residuals from exact fits (rounding noise only) to
// plain misfits, at small and large radii; they must be tight enough to
// decide a real choice, and absent where a point lies on the axis or a value
// is not a number.
TEST(ResidualBounds, HoldTheRmsFormedWithHypot) {
    const struct {
        double radius;     // of the points about the axis
        double offset;     // added to the radius each point is compared with
        double ripple;     // amplitude of a radial ripple on the points
    } cases[] = {
        {1, 0, 0},          {1, 1e-13, 0},    {1, 0, 1e-12},  {2.5, 1e-3, 2e-3}, {15, -0.02, 0},
        {1e5, 0, 0},        {1e5, 1e-9, 1e-9}, {1e-3, 0, 1e-7}, {3e-100, 0, 0},   {1e100, 1e97, 1e96},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.radius) + " " + std::to_string(c.offset) + " " + std::to_string(c.ripple));
        std::vector<std::array<double, 3>> points;  // x, y and the radius compared with
        for (int k = 0; k < 700; ++k) {
            const double a = 0.37 * k, rho = c.radius + c.ripple * std::sin(5.3 * k);
            points.push_back({rho * std::cos(a), rho * std::sin(a), c.radius + c.offset});
        }
        ResidualSquares squares;
        double forward = 0, backward = 0;
        for (const auto& [x, y, t] : points) {
            squares.add(x, y, t);
            const double d = std::hypot(x, y) - t;
            forward += d * d;
        }
        for (auto p = points.rbegin(); p != points.rend(); ++p) {
            const double d = std::hypot((*p)[0], (*p)[1]) - (*p)[2];
            backward += d * d;
        }
        const auto b = squares.rms();
        ASSERT_TRUE(b);
        for (const double sum : {forward, backward}) {
            const double rms = std::sqrt(sum / static_cast<double>(points.size()));
            EXPECT_LE(b->lo, rms);
            EXPECT_GE(b->hi, rms);
            // Tight: misfits a millionth apart are told apart.
            EXPECT_LE(b->hi - b->lo, 1e-6 * rms + 1e-13 * c.radius);
        }
    }
    ResidualSquares none;
    EXPECT_EQ(none.rms()->hi, 0.0);
    ResidualSquares on_axis;
    on_axis.add(1, 0, 1);
    on_axis.add(0, 0, 1);
    EXPECT_FALSE(on_axis.rms());
    ResidualSquares nan;
    nan.add(std::nan(""), 1, 1);
    EXPECT_FALSE(nan.rms());
    ResidualSquares huge;
    huge.add(1e200, 0, 1e200);
    EXPECT_FALSE(huge.rms());

    // Over facets: the bounds of a fit hold its rms_residual.
    Facets m;
    Strip s = cylinder(3, 40);
    s.taper = 0.05;
    const std::vector<Id> ids = s.build(m);
    FacetRefs refs;
    for (const Id i : ids) refs.push_back(&*m.provider.faces[i]);
    const auto e = fit_about_axis(refs, Vec3{0, 0, 1});
    ASSERT_TRUE(e);
    for (const double shift : {0.0, 1e-12, 1e-4}) {
        ConeEstimate moved = *e;
        moved.cx += shift;
        const auto b = rms_residual_bounds(refs, moved);
        ASSERT_TRUE(b);
        EXPECT_LE(b->lo, rms_residual(refs, moved)) << shift;
        EXPECT_GE(b->hi, rms_residual(refs, moved)) << shift;
    }
}

}  // namespace facet_rounds_detect_test
