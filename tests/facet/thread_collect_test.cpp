// Gathering a modelled thread from one of its helicoid faces: which faces make
// one thread, how their segments fold into one closed cross-section, which
// cylinders join, and which way the thread faces.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/rewrite/provider.hpp"
#include "qel/facet/thread/thread_collect.hpp"
#include "qel/facet/thread/thread_detect.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_thread_collect_test {

namespace {

using namespace qel::facet;
using qel::step::Cylinder;
using qel::step::Helicoid;
using qel::step::Plane;
using qel::step::Vec2;
using qel::step::Vec3;

constexpr double kPitch = 1.0;

// A solid of helicoid faces, each a quarter-turn patch of one profile segment
// with two mesh triangles facing away from the axis (or towards it).
struct ThreadSolid {
    Polyhedron p;

    Id vertex(const Vec3& q) {
        p.vertices.push_back(q);
        return p.vertices.size() - 1;
    }
    // The point of profile point (x, r) at angle theta on the helix.
    static Vec3 at(const Helicoid& h, double theta, double x, double r) {
        const HelixFrame f = helix_frame(h.axis);
        const double z = x + h.pitch * theta / (2 * std::numbers::pi);
        Vec3 q = qel::step::add(h.origin, qel::step::scale(h.axis, z));
        q = qel::step::add(q, qel::step::scale(f.r1, r * std::cos(theta)));
        return qel::step::add(q, qel::step::scale(f.r2, r * std::sin(theta)));
    }
    Id helicoid(double x0, double r0, double x1, double r1, double pitch = kPitch, Vec3 axis = {0, 0, 1},
                bool inward = false, Vec3 origin = {0, 0, 0}) {
        return strip({{x0, r0}, {x1, r1}}, pitch, axis, inward, origin);
    }
    // A patch of a profile polyline, meshed between its two end points.
    Id strip(const std::vector<Vec2>& profile, double pitch = kPitch, Vec3 axis = {0, 0, 1}, bool inward = false,
             Vec3 origin = {0, 0, 0}) {
        Helicoid h{origin, axis, helix_frame(axis).r1, pitch, profile, {0, 1.5}, {0, 0}};
        const Vec2 first = profile.front(), last = profile.back();
        const Id a = vertex(at(h, 0, first[0], first[1])), b = vertex(at(h, 0, last[0], last[1]));
        const Id c = vertex(at(h, 1.5, last[0], last[1])), d = vertex(at(h, 1.5, first[0], first[1]));
        Triangle t1 = qel::facet::triangle_of(a, b, c), t2 = qel::facet::triangle_of(a, c, d);
        // Orient both triangles by the side their normal takes.
        const Vec3 n = qel::step::cross(qel::step::sub(p.vertices[b], p.vertices[a]), qel::step::sub(p.vertices[c], p.vertices[a]));
        const Vec3 g = qel::step::scale(qel::step::add(qel::step::add(p.vertices[a], p.vertices[b]), p.vertices[c]), 1.0 / 3);
        const Vec3 rad = qel::step::sub(g, qel::step::scale(axis, qel::step::dot(axis, g)));
        if ((qel::step::dot(rad, n) < 0) != inward) {
            std::swap(t1[1], t1[2]);
            std::swap(t2[1], t2[2]);
        }
        p.triangles.push_back(t1);
        p.triangles.push_back(t2);
        const Id n0 = p.triangles.size() - 2;
        return add_face_from_nodes(p, h, {{a, b, c, d}}, {n0, n0 + 1});
    }
    // A cylinder face about the z axis between heights z0 and z1.
    Id cylinder(double r, double z0, double z1, Vec3 origin = {0, 0, 0}) {
        const Id a = vertex({r, 0, z0}), b = vertex({0, r, z0}), c = vertex({0, r, z1}), d = vertex({r, 0, z1});
        return add_face_from_nodes(p, Cylinder{origin, {0, 0, 1}, r}, {{a, b, c, d}}, {});
    }
    Id plane() {
        const Id a = vertex({0, 0, 0}), b = vertex({1, 0, 0}), c = vertex({0, 1, 0});
        return add_face_from_nodes(p, Plane{{0, 0, 0}, {0, 0, 1}}, {{a, b, c}}, {});
    }
    // One tooth of an ISO-like profile: flank up, crest, flank down, root.
    std::vector<Id> tooth(double pitch = kPitch, Vec3 axis = {0, 0, 1}, bool inward = false) {
        return {helicoid(0.1, 1.0, 0.35, 1.5, pitch, axis, inward), helicoid(0.35, 1.5, 0.5, 1.5, pitch, axis, inward),
                helicoid(0.5, 1.5, 0.75, 1.0, pitch, axis, inward), helicoid(0.75, 1.0, 1.1, 1.0, pitch, axis, inward)};
    }
};

void expect_polygon(const std::vector<Vec2>& got, const std::vector<Vec2>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_NEAR(got[i][0], want[i][0], 1e-12) << i;
        EXPECT_NEAR(got[i][1], want[i][1], 1e-12) << i;
    }
}

TEST(CollectThread, ToothClosesIntoOnePolygonOverAPitch) {
    ThreadSolid s;
    const auto ids = s.tooth();
    const auto t = collect_thread(s.p, ids[2]);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->faces, ids);
    EXPECT_EQ(t->pitch, kPitch);
    EXPECT_FALSE(t->internal);
    // The root meets the next turn's rising flank at 1.1, which closes the polygon.
    expect_polygon(t->polygon, {{0.1, 1.0}, {0.35, 1.5}, {0.5, 1.5}, {0.75, 1.0}, {1.1, 1.0}});
}

TEST(CollectThread, StripsOfSeveralSegmentsCloseIntoTheSamePolygon) {
    // A smooth thread's wall as two faces, each over half of the profile.
    ThreadSolid s;
    const Id rising = s.strip({{0.1, 1.0}, {0.35, 1.5}, {0.5, 1.5}});
    const Id falling = s.strip({{0.5, 1.5}, {0.75, 1.0}, {1.1, 1.0}});
    const auto t = collect_thread(s.p, falling);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->faces, (std::vector<Id>{rising, falling}));
    EXPECT_FALSE(t->internal);
    expect_polygon(t->polygon, {{0.1, 1.0}, {0.35, 1.5}, {0.5, 1.5}, {0.75, 1.0}, {1.1, 1.0}});
    // One strip alone holds two segments, which is a profile too.
    ThreadSolid one;
    EXPECT_TRUE(collect_thread(one.p, one.strip({{0.1, 1.0}, {0.35, 1.5}, {0.5, 1.5}})));
}

TEST(CollectThread, NoProfileWithoutTwoSegments) {
    ThreadSolid s;
    const Id plane = s.plane();
    const Id alone = s.helicoid(0.1, 1.0, 0.35, 1.5);
    const Id far = s.helicoid(0.1, 1.0, 0.35, 1.5, kPitch, {0, 0, 1}, false, {5, 0, 0});
    const Id gone = s.helicoid(0.1, 1.0, 0.35, 1.5, kPitch, {0, 0, 1}, false, {9, 0, 0});
    s.helicoid(0.35, 1.5, 0.5, 1.5, kPitch, {0, 0, 1}, false, {9, 0, 0});
    remove_face(s.p, gone);
    EXPECT_FALSE(collect_thread(s.p, plane));
    EXPECT_FALSE(collect_thread(s.p, alone));
    EXPECT_FALSE(collect_thread(s.p, far));
    EXPECT_FALSE(collect_thread(s.p, gone));
    EXPECT_FALSE(collect_thread(s.p, 999));
    // The same segment twice, one pitch apart, is still one segment.
    ThreadSolid twice;
    const Id a = twice.helicoid(0.1, 1.0, 0.35, 1.5);
    twice.helicoid(1.1, 1.0, 1.35, 1.5);
    EXPECT_FALSE(collect_thread(twice.p, a));
}

TEST(CollectThread, PitchAndAxisSeparateThreads) {
    ThreadSolid s;
    const auto right = s.tooth(kPitch);
    const auto close = s.tooth(kPitch + 1e-11);
    const auto opposite = s.tooth(kPitch, {0, 0, -1});
    for (const auto& ids : {right, close, opposite}) {
        const auto t = collect_thread(s.p, ids[0]);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->faces, ids);
    }
    EXPECT_EQ(collect_thread(s.p, opposite[0])->axis, (Vec3{0, 0, -1}));
}

TEST(CollectThread, SegmentsFoldIntoOnePitchAndRepeatsCountOnce) {
    ThreadSolid s;
    // Middles at 5.1 and 0.2 pitches: folded to 0.1 and 0.2, the first sorts first.
    const Id late = s.helicoid(5.0, 1.0, 5.2, 1.5);
    const Id early = s.helicoid(0.15, 1.5, 0.25, 1.2);
    s.helicoid(3.15, 1.5, 3.25, 1.2);  // the second segment again, three turns on
    const auto t = collect_thread(s.p, early);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->faces.size(), 3u);
    // Two segments: the corners of (0.0,1)-(0.2,1.5) and (0.15,1.5)-(0.25,1.2).
    ASSERT_EQ(t->polygon.size(), 3u);
    EXPECT_NEAR(t->polygon[2][0] - t->polygon[0][0], kPitch, 1e-12);
    EXPECT_NEAR(t->polygon[2][1], t->polygon[0][1], 1e-12);
    // Segment 0 runs along r = 1 + 2.5 x, segment 1 along r = 1.5 - 3 (x - 0.15).
    const double x = (1.5 + 0.45 - 1.0) / 5.5;
    EXPECT_NEAR(t->polygon[1][0], x, 1e-12);
    EXPECT_NEAR(t->polygon[1][1], 1 + 2.5 * x, 1e-12);
    (void)late;
}

TEST(CollectThread, CollinearSegmentsMeetHalfWay) {
    ThreadSolid s;
    const Id a = s.helicoid(0.1, 1.0, 0.3, 1.0);
    s.helicoid(0.4, 1.0, 0.6, 1.0);
    s.helicoid(0.6, 1.0, 0.8, 1.5);
    const auto t = collect_thread(s.p, a);
    ASSERT_TRUE(t);
    EXPECT_NEAR(t->polygon[1][0], 0.35, 1e-12);
    EXPECT_NEAR(t->polygon[1][1], 1.0, 1e-12);
}

TEST(CollectThread, CylindersAtCrestOrRootJoin) {
    // Depth 0.5: the margin is 0.025, so a cylinder 0.02 off the crest radius
    // joins and one 0.03 off does not; nor does one beyond a pitch past the
    // thread's ends, or one off the axis.
    struct Case {
        double r;
        double z1;
        Vec3 origin;
        bool joins;
    };
    const Case cases[] = {
        {1.52, 1.5, {0, 0, 0}, true},   {1.53, 1.5, {0, 0, 0}, false}, {0.98, 1.5, {0, 0, 0}, true},
        {1.25, 1.5, {0, 0, 0}, false},  {1.5, 3.0, {0, 0, 0}, false},  {1.5, 1.5, {0.03, 0, 0}, false},
    };
    for (const Case& c : cases) {
        ThreadSolid s;
        const auto ids = s.tooth();
        const Id cyl = s.cylinder(c.r, 0.0, c.z1, c.origin);
        const auto t = collect_thread(s.p, ids[0]);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->faces.back() == cyl, c.joins) << c.r << " " << c.z1;
        const auto [z0, z1] = axial_extent(s.p, *t);
        EXPECT_NEAR(z0, c.joins ? 0.0 : 0.1, 1e-12);
        EXPECT_NEAR(z1, std::max(1.1 + 1.5 / (2 * std::numbers::pi), c.joins ? c.z1 : 0.0), 1e-12);
    }
}

TEST(CollectThread, BorderingCrestAndRootCylindersCutTheFlanksCorners) {
    // Two flanks that end at the crest radius 1.4 and the root radius 1.0; the
    // lines through them cross at 1.65 and 0.65. A cylinder face takes the
    // crest or root when it shares an edge with the flanks (their rows at its
    // radius); one that only lies at that radius leaves the sharp corner.
    const std::vector<Vec2> vee = {{-0.075, 0.65}, {0.425, 1.65}, {0.925, 0.65}};
    const std::vector<Vec2> crest_cut = {{-0.075, 0.65}, {0.3, 1.4}, {0.55, 1.4}, {0.925, 0.65}};
    const std::vector<Vec2> both_cut = {{0.1, 1.0}, {0.3, 1.4}, {0.55, 1.4}, {0.75, 1.0}, {1.1, 1.0}};
    struct Case {
        bool crest, root, crest_borders, outer_crest;
        std::vector<Vec2> polygon;
    };
    const Case cases[] = {
        {true, true, true, false, both_cut},
        {true, false, true, false, crest_cut},
        {true, false, false, false, vee},
        // Of two bordering crest cylinders, the outer one (the smaller cut) counts.
        {true, false, true, true, {{-0.075, 0.65}, {0.325, 1.45}, {0.525, 1.45}, {0.925, 0.65}}},
    };
    for (const Case& c : cases) {
        ThreadSolid s;
        const Id up = s.helicoid(0.1, 1.0, 0.3, 1.4);  // nodes a b c d: b and c on the crest row
        const Id u = s.p.vertices.size() - 4;
        const Id down = s.helicoid(0.55, 1.4, 0.75, 1.0);  // a and d on the crest row, b and c on the root row
        const Id d = s.p.vertices.size() - 4;
        std::vector<Id> want = {up, down};
        if (c.crest) {
            const Id crest = c.crest_borders
                                 ? add_face_from_nodes(s.p, Cylinder{{0, 0, 0}, {0, 0, 1}, 1.4}, {{u + 1, u + 2, d + 3, d}}, {})
                                 : s.cylinder(1.4, 0.3, 0.5);
            if (c.crest_borders && !c.outer_crest) want.push_back(crest);
        }
        if (c.outer_crest) {
            const Id outer = add_face_from_nodes(s.p, Cylinder{{0, 0, 0}, {0, 0, 1}, 1.45}, {{u + 2, u + 1, d}}, {});
            want.push_back(outer);
        }
        if (c.root) want.push_back(add_face_from_nodes(s.p, Cylinder{{0, 0, 0}, {0, 0, 1}, 1.0}, {{u, d + 1, d + 2, u + 3}}, {}));
        const auto t = collect_thread(s.p, down);
        ASSERT_TRUE(t);
        expect_polygon(t->polygon, c.polygon);
        EXPECT_EQ(t->faces, want) << c.crest_borders << c.root;
    }
}

TEST(CollectThread, TrianglesFacingTheAxisMakeItInternal) {
    ThreadSolid s;
    const auto ids = s.tooth(kPitch, {0, 0, 1}, true);
    const auto t = collect_thread(s.p, ids[1]);
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->internal);
}

TEST(ThreadNodeFilters, ExtentAndBand) {
    ThreadProfile none;
    Polyhedron empty;
    const auto [lo, hi] = axial_extent(empty, none);
    EXPECT_EQ(lo, std::numeric_limits<double>::max());
    EXPECT_EQ(hi, -std::numeric_limits<double>::max());

    const Points pts = {{1, 0, 0}, {1.2, 0, -0.5}, {1.2, 0, -0.6}, {0, 0.7, 1}, {0, 2.1, 0.5}, {0, -1.9, 2.5}};
    const Helix helix{{0, 0, 0}, {0, 0, 1}, -0.5};
    const std::vector<Id> ids = {0, 1, 2, 3, 4, 5};
    // z within [0 - 0.5, 2 + 0.5], r within [1 - 0.4, 1.6 + 0.4].
    EXPECT_EQ(nodes_in_band(pts, helix, {0, 2}, {1, 1.6}, 0.4, ids), (std::vector<Id>{0, 1, 3, 5}));
}

TEST(ThreadNodeFilters, NodesOfThinFacetsOutsideTheThread) {
    ThreadSolid s;
    const auto ids = s.tooth();
    const Id a = s.vertex({3, 0, 0}), b = s.vertex({4, 0, 0}), c = s.vertex({3, 1, 0}), d = s.vertex({4, 1, 0});
    const Id f1 = add_face_from_nodes(s.p, Plane{{3, 0, 0}, {0, 0, 1}}, {{a, b, c}}, {});
    add_face_from_nodes(s.p, Plane{{3, 0, 0}, {0, 0, 1}}, {{b, d, c}}, {});
    const Provider provider = build_provider(s.p);
    ASSERT_TRUE(provider.faces[f1]);
    const std::set<Id> thread(ids.begin(), ids.end());
    // Shared nodes come once per face; a listed node is left out; thread faces
    // (no plane facets) give nothing.
    EXPECT_EQ(ids_not_in(s.p, provider, thread, {a}), (std::vector<Id>{b, c, b, d, c}));
}

}  // namespace

}  // namespace facet_thread_collect_test
