#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>

#include "qel/core/fault.hpp"
#include "qel/facet/geometry/edge_sampling.hpp"
#include "qel/facet/geometry/uv_crossings.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_geometry_uv_crossings_test {

using namespace qel::facet;
using qel::step::Arc;
using qel::step::Circle;
using qel::step::Cylinder;
using qel::step::Edge;
using qel::step::EdgeUse;
using qel::step::Face;
using qel::step::Line;
using qel::step::Loop;
using qel::step::Plane;
using qel::step::Sphere;
using qel::step::Surface;
using qel::step::Vec3;

namespace {

constexpr double pi = std::numbers::pi;

void expect_near(const Vec3& a, const Vec3& b) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(a[c], b[c], 1e-12) << "component " << c;
}

// A loop of straight uses through the given vertices.
Loop polygon(Polyhedron& p, const std::vector<Id>& nodes) {
    Loop loop;
    for (std::size_t i = 0; i < nodes.size(); ++i) loop.push_back(edge_between(p, nodes[i], nodes[(i + 1) % nodes.size()]));
    return loop;
}

Face face_on(Surface s, std::vector<Loop> loops) { return Face{std::move(s), std::move(loops), std::nullopt}; }

// Eight vertices around the unit cylinder about z at each height of `heights`.
Polyhedron cylinder_rings(const std::vector<double>& heights) {
    Points pts;
    for (const double z : heights)
        for (int i = 0; i < 8; ++i) pts.push_back({std::cos(i * pi / 4), std::sin(i * pi / 4), z});
    return Polyhedron(std::move(pts));
}

}  // namespace

TEST(EdgeSampling, InteriorPointsByCurveKind) {
    Polyhedron p(Points{{0, 0, 0}, {4, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    p.edges = {Edge{0, 1, Line{}}, Edge{2, 2, Circle{{0, 0, 0}, {0, 0, 1}, 1}},
               // Stored sweep pi, vertices a quarter turn apart: the vertices win.
               Edge{2, 3, Arc{{0, 0, 0}, {0, 0, 1}, 1, {1, 0, 0}, pi}}, Edge{2, 3, Arc{{0, 0, 0}, {0, 0, -1}, 1, {1, 0, 0}, pi}},
               Edge{2, 2, Arc{{0, 0, 0}, {0, 0, 1}, 1, {1, 0, 0}, 1}}};
    const auto line = sample_edge(p, 0, 4);
    ASSERT_EQ(line.size(), 3u);
    for (int i = 0; i < 3; ++i) expect_near(line[i], {i + 1.0, 0, 0});
    const auto circle = sample_edge(p, 1, 4);
    ASSERT_EQ(circle.size(), 3u);
    expect_near(circle[0], {0, 1, 0});
    expect_near(circle[1], {-1, 0, 0});
    expect_near(circle[2], {0, -1, 0});
    EXPECT_DOUBLE_EQ(arc_sweep(p, 2), pi / 2);
    EXPECT_DOUBLE_EQ(arc_sweep(p, 3), 3 * pi / 2);
    EXPECT_EQ(arc_sweep(p, 4), 0.0);
    EXPECT_EQ(arc_sweep(p, 0), 0.0);
    const auto arc = sample_edge(p, 2, 2);
    ASSERT_EQ(arc.size(), 1u);
    expect_near(arc[0], {std::sqrt(0.5), std::sqrt(0.5), 0});
    for (Id e = 0; e < 5; ++e) EXPECT_TRUE(sample_edge(p, e, 1).empty());
    EXPECT_THROW(sample_edge(p, 5, 4), qel::InternalFault);
}

TEST(UvCrossings, PlanePolygonAndBowTie) {
    Polyhedron p(Points{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    const Plane plane{{0, 0, 0}, {0, 0, 1}};
    EXPECT_EQ(uv_crossings(p, face_on(plane, {polygon(p, {0, 1, 2, 3})})), 0u);
    EXPECT_EQ(uv_crossings(p, face_on(plane, {polygon(p, {0, 2, 1, 3})})), 1u);
    // Two loops that cross each other count like one loop crossing itself.
    Polyhedron q(Points{{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {1, 1, 0}, {3, 1, 0}, {3, 3, 0}, {1, 3, 0}});
    EXPECT_EQ(uv_crossings(q, face_on(plane, {polygon(q, {0, 1, 2, 3}), polygon(q, {4, 5, 6, 7})})), 2u);
    EXPECT_EQ(uv_crossings(p, face_on(Sphere{{0, 0, 0}, 1}, {polygon(p, {0, 2, 1, 3})})), 0u);
}

TEST(UvCrossings, ManyHolesCountWhatTheFewHolesCount) {
    // A plate with the given quadrilateral holes (corner lists), then, when
    // `fill`, a 12 x 12 grid of clean square holes in the lanes between them:
    // hundreds of segments, counted through a grid of cells, must count what
    // the few holes count alone.
    const auto face_of = [](Polyhedron& p, const std::vector<std::vector<Vec3>>& holes, bool fill) {
        const auto loop_of = [&](const std::vector<Vec3>& corners) {
            std::vector<Id> ids;
            for (const Vec3& c : corners) {
                ids.push_back(p.vertices.size());
                p.vertices.push_back(c);
            }
            return polygon(p, ids);
        };
        std::vector<Loop> loops{loop_of({{0, 0, 0}, {120, 0, 0}, {120, 120, 0}, {0, 120, 0}})};
        for (const auto& h : holes) loops.push_back(loop_of(h));
        for (int i = 0; fill && i < 12; ++i)
            for (int j = 0; j < 12; ++j) {
                const double x = 10.0 * i + 2, y = 10.0 * j + 2;
                loops.push_back(loop_of({{x, y, 0}, {x, y + 4, 0}, {x + 4, y + 4, 0}, {x + 4, y, 0}}));
            }
        return face_on(Plane{{0, 0, 0}, {0, 0, 1}}, loops);
    };
    const auto square = [](double x, double y, double side) {
        return std::vector<Vec3>{{x, y, 0}, {x, y + side, 0}, {x + side, y + side, 0}, {x + side, y, 0}};
    };
    struct Case {
        const char* name;
        std::vector<std::vector<Vec3>> holes;
        std::uint64_t count;
    };
    std::vector<Case> cases{
        {"clean", {}, 0},
        {"two squares overlapping in a lane", {square(7, 7, 2), square(8, 8, 2)}, 2},
        {"a bow tie", {{{57, 7, 0}, {59, 9, 0}, {59, 7, 0}, {57, 9, 0}}}, 1},
        {"a long hole across a column's lane", {{{7, 10, 0}, {7, 90, 0}, {8.5, 90, 0}, {8.5, 10, 0}}, square(6.5, 50, 1)}, 2},
    };
    for (int k = 0; k <= 40; ++k) {
        const double at = 6.1 + 0.5 * k;  // across cell borders, in the lanes x, y in [6, 10]
        cases.push_back({"slid pair in a row", {square(at, 7, 1.5), square(at + 1, 7.5, 1.5)}, 2});
        cases.push_back({"slid pair in a column", {square(7, at, 1.5), square(7.5, at + 1, 1.5)}, 2});
    }
    for (const Case& c : cases) {
        Polyhedron many(Points{}), few(Points{});
        const Face big = face_of(many, c.holes, true), small = face_of(few, c.holes, false);
        EXPECT_EQ(uv_crossings(many, big), c.count) << c.name;
        EXPECT_EQ(uv_crossings(few, small), c.count) << c.name;
    }
}

TEST(UvCrossings, LoopsAroundACylinderMustComeInPairs) {
    const Cylinder cyl{{0, 0, 0}, {0, 0, 1}, 1};
    // Two full circles: both wind, an even count.
    Polyhedron p(Points{{1, 0, 0}, {1, 0, 1}});
    p.edges = {Edge{0, 0, Circle{{0, 0, 0}, {0, 0, 1}, 1}}, Edge{1, 1, Circle{{0, 0, 1}, {0, 0, 1}, 1}}};
    const Loop low{EdgeUse{0, true}}, high{EdgeUse{1, false}};
    EXPECT_EQ(uv_crossings(p, face_on(cyl, {low, high})), 0u);
    EXPECT_EQ(uv_crossings(p, face_on(cyl, {low})), winds_alone);

    // The same band bounded by straight sides: the seam segment is dropped from
    // the count and counted in the winding instead.
    Polyhedron q = cylinder_rings({0, 1});
    const Loop bottom = polygon(q, {0, 1, 2, 3, 4, 5, 6, 7});
    const Loop top = polygon(q, {15, 14, 13, 12, 11, 10, 9, 8});
    EXPECT_EQ(uv_crossings(q, face_on(cyl, {bottom, top})), 0u);
    EXPECT_EQ(uv_crossings(q, face_on(cyl, {bottom})), winds_alone);
    // A patch that does not go around: its zigzag crosses once.
    EXPECT_EQ(uv_crossings(q, face_on(cyl, {polygon(q, {0, 1, 9, 8})})), 0u);
    EXPECT_EQ(uv_crossings(q, face_on(cyl, {polygon(q, {0, 9, 1, 8})})), 1u);
}

// A straight edge laid onto a cylinder point by point sweeps round the axis
// fast where it passes close by it, across the seam of the unrolled plane
// (opposite the loop's first vertex). Two such sides of a strip that cross
// beside the seam cross only in their steps across it; the same strip with
// its sides in order does not cross.
TEST(UvCrossings, StraightEdgesLaidAcrossTheSeamOfACylinder) {
    const Cylinder cyl{{0, 0, 0}, {0, 0, 1}, 1};
    const auto at = [](double degrees, double z) {
        return Vec3{std::cos(degrees * pi / 180), std::sin(degrees * pi / 180), z};
    };
    const struct {
        const char* name;
        double top_first, top_second;  // where the strip's sides end at the top, in degrees
        std::uint64_t count;
    } cases[] = {
        {"sides crossing beside the seam", 256, 248, 1},
        {"sides in order", 248, 256, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The sides start at 90 and 100 degrees at the bottom and sweep past
        // 180, the seam: the loop starts below them, at 0 degrees.
        Polyhedron p(Points{at(0, -0.5), at(90, 0), at(c.top_first, 1), at(c.top_second, 1), at(100, 0)});
        const Face strip = face_on(cyl, {polygon(p, {0, 1, 2, 3, 4})});
        EXPECT_EQ(projected_uv_crossings(p, strip), c.count);
    }
}

TEST(UvCrossings, PlaneFrame) {
    for (const Vec3& n : {Vec3{0, 0, 1}, Vec3{1, 0, 0}, Vec3{0, -1, 0}, Vec3{0.6, 0, 0.8}}) {
        const PlaneFrame f = plane_frame(n);
        EXPECT_NEAR(qel::step::dot(f.e1, n), 0, 1e-15);
        EXPECT_NEAR(qel::step::dot(f.e2, n), 0, 1e-15);
        EXPECT_NEAR(qel::step::dot(f.e1, f.e2), 0, 1e-15);
        expect_near(qel::step::cross(f.e1, f.e2), n);
    }
    // Ties go to the x axis first: e1 = x x n.
    expect_near(plane_frame({0, 0, 1}).e1, {0, -1, 0});
    EXPECT_EQ(plane_frame({0, 0, 0}).e1, (Vec3{0, 0, 0}));
}

}  // namespace facet_geometry_uv_crossings_test
