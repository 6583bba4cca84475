#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "qel/core/fault.hpp"
#include "qel/facet/arcs/edge_crossing.hpp"
#include "qel/facet/arcs/fold_test.hpp"
#include "vec_expect.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_arcs_fold_crossing_test {

namespace {

using namespace qel::facet;
using namespace qel::step;
using std::numbers::pi;

constexpr double deg = pi / 180;

Vec3 polar(const Vec3& c, double r, double angle) { return {c[0] + r * std::cos(angle), c[1] + r * std::sin(angle), c[2]}; }

// A model built edge by edge; every edge gets its own two vertices unless the
// caller names existing ones.
struct Model {
    Polyhedron p;
    Id vertex(const Vec3& x) {
        p.vertices.push_back(x);
        return p.vertices.size() - 1;
    }
    Id edge(Id a, Id b, Curve c = Line{}) {
        p.edges.push_back({static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b), std::move(c)});
        return p.edges.size() - 1;
    }
    Id line(const Vec3& a, const Vec3& b) { return edge(vertex(a), vertex(b)); }
    // The arc about z through centre c from angle a0 to a1 (counter-clockwise).
    Id arc(const Vec3& c, double r, double a0, double a1, std::optional<Id> from = {}, std::optional<Id> to = {}) {
        const Id a = from ? *from : vertex(polar(c, r, a0));
        const Id b = to ? *to : vertex(polar(c, r, a1));
        return edge(a, b, Arc{c, {0, 0, 1}, r, {std::cos(a0), std::sin(a0), 0}, a1 - a0});
    }
    Id face(std::vector<Loop> loops) {
        p.faces.push_back(Face{Plane{{0, 0, 0}, {0, 0, 1}}, std::move(loops), {}});
        p.tris.emplace_back();
        return p.faces.size() - 1;
    }
};

TEST(ArcsFoldTest, UseTangents) {
    Model m;
    const Id arc = m.arc({0, 0, 0}, 2, 0, pi / 2);
    expect_near(use_tangent(m.p, arc, true, true), {0, 1, 0}, 1e-15);
    expect_near(use_tangent(m.p, arc, true, false), {-1, 0, 0}, 1e-15);
    // A reverse use starts at vertex b, against the circle's direction there.
    expect_near(use_tangent(m.p, arc, false, true), {1, 0, 0}, 1e-15);
    const Id spline = m.edge(m.vertex({0, 0, 0}), m.vertex({3, 3, 0}), Spline{{{0, 0, 0}, {0, 2, 0}, {3, 1, 0}, {3, 3, 0}}});
    expect_near(use_tangent(m.p, spline, true, true), {0, 1, 0}, 1e-15);
    expect_near(use_tangent(m.p, spline, false, true), {0, -1, 0}, 1e-15);
    expect_near(use_tangent(m.p, spline, false, false), {0, -1, 0}, 1e-15);
    const Id point = m.line({1, 1, 1}, {1, 1, 1});
    EXPECT_EQ(use_tangent(m.p, point, true, true), (Vec3{0, 0, 0}));
    m.p.edges[spline].curve = Spline{{{0, 0, 0}}};
    EXPECT_THROW(use_tangent(m.p, spline, true, true), qel::InternalFault);
}

TEST(ArcsFoldTest, FoldsAtEitherEndOfTheEdge) {
    // Edge e arrives at the origin heading along +x; the next edge leaves it
    // turned by `turn`. A degenerate edge closes the loop (it never folds).
    struct Case {
        const char* name;
        bool e_curved;
        double turn;
        bool next_curved;
        bool want;
    };
    const std::vector<Case> cases{
        {"straight back along a line", false, 180, false, true},
        {"a line turning 170 degrees", false, 170, false, true},
        {"a line turning 160 degrees", false, 160, false, false},
        {"an arc turning back along an arc", true, 180, true, true},
        {"two arcs meeting at 140 degrees of turn", true, 140, true, true},
        {"a line and an arc at 140 degrees of turn", false, 140, true, false},
        {"two arcs at 120 degrees of turn", true, 120, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model m;
        const Id o = m.vertex({0, 0, 0});
        // An arc about (0, 1) ending at the origin heads along +x there.
        const Id e = c.e_curved ? m.arc({0, 1, 0}, 1, -150 * deg, -90 * deg, {}, o) : m.edge(m.vertex({-1, 0, 0}), o);
        const double t = c.turn * deg;
        const Vec3 heading{std::cos(t), std::sin(t), 0};
        const Id next = c.next_curved
                            ? m.arc({-std::sin(t), std::cos(t), 0}, 1, t - 90 * deg, t - 60 * deg, o)
                            : m.edge(o, m.vertex(heading));
        expect_near(use_tangent(m.p, next, true, true), heading, 1e-12);
        const Id closing = m.line({5, 5, 0}, {5, 5, 0});
        const Id f = m.face({{{static_cast<std::uint32_t>(closing), true}, {static_cast<std::uint32_t>(e), true}, {static_cast<std::uint32_t>(next), true}}});
        EXPECT_EQ(folds_at_edge(m.p, f, e), c.want);
        // The same corner seen from the start of the next edge.
        EXPECT_EQ(folds_at_edge(m.p, f, next), c.want);
    }
}

TEST(ArcsFoldTest, LoopsWithoutTheEdgeOrOfItAlone) {
    Model m;
    const Id circle = m.edge(m.vertex({2, 0, 0}), 0, Circle{{0, 0, 0}, {0, 0, 1}, 2});
    m.p.edges[circle].b = m.p.edges[circle].a;
    const Id a = m.line({0, 0, 0}, {1, 0, 0});
    const Id b = m.edge(m.p.edges[a].b, m.p.edges[a].a);
    const Id f = m.face({{{static_cast<std::uint32_t>(circle), true}}, {{static_cast<std::uint32_t>(a), true}, {static_cast<std::uint32_t>(b), true}}});
    EXPECT_FALSE(folds_at_edge(m.p, f, circle));
    EXPECT_FALSE(folds_at_edge(m.p, f, 99));
    EXPECT_TRUE(folds_at_edge(m.p, f, a));
    m.p.faces[f].reset();
    EXPECT_THROW(folds_at_edge(m.p, f, a), qel::InternalFault);
}


// An edit that puts one edge in place of a block of two: the loop arrives at
// the origin along +x and leaves it turned by `was` along the block, by `now`
// along the new edge. A turn-back that was already there is forgiven unless the
// edit sharpens it by more than kFoldSharpening.
TEST(ArcsFoldTest, TurnBacksMeasuredAgainstTheCornerBeforeTheEdit) {
    const double margin = kFoldSharpening / deg;
    struct Case {
        const char* name;
        double was;
        double now;
        bool want;
    };
    const std::vector<Case> cases{
        {"keeps a 172 degree turn-back", 172, 172, false},
        {"makes a 172 degree turn-back shallower", 172, 170, false},
        {"sharpens it within the margin", 172, 172 + 0.9 * margin, false},
        {"sharpens it beyond the margin", 172, 172 + 1.1 * margin, true},
        {"turns a 160 degree corner back by 172", 160, 172, true},
        {"turns a 120 degree corner back by 167", 120, 167, true},
        {"keeps a 160 degree corner", 160, 160, false},
    };
    const auto heading = [](double turn) { return Vec3{std::cos(turn * deg), std::sin(turn * deg), 0}; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model m;
        const Id o = m.vertex({0, 0, 0});
        const auto use = [](Id e) { return EdgeUse{static_cast<std::uint32_t>(e), true}; };
        const Id in = m.edge(m.vertex({-1, 0, 0}), o);
        const Id mid = m.vertex(heading(c.was));
        const Id end = m.vertex(add(heading(c.was), {0, -1, 0}));
        const std::vector<EdgeUse> block{use(m.edge(o, mid)), use(m.edge(mid, end))};
        const Id out = m.edge(end, m.vertex({5, 5, 0}));
        const Id closing = m.line({5, 5, 0}, {5, 5, 0});
        const Id f = m.face({{use(closing), use(in), block[0], block[1], use(out)}});
        const std::optional<BlockTurns> before = block_turns(m.p, f, block);
        ASSERT_TRUE(before);
        EXPECT_NEAR(before->enter, std::cos(c.was * deg), 1e-12);
        EXPECT_NEAR(before->leave, dot(heading(-90), unit_or_zero(sub(m.p.vertices[m.p.edges[out].b], m.p.vertices[end]))),
                    1e-12);

        m.p.vertices[end] = heading(c.now);
        const Id e = m.edge(o, end);
        m.p.faces[f]->loops[0] = {use(closing), use(in), use(e), use(out)};
        EXPECT_EQ(folds_at_edge(m.p, f, e, before), c.want);
        // Without the corner before the edit, any turn-back beyond the limit folds.
        EXPECT_EQ(folds_at_edge(m.p, f, e), c.now > 166);
    }
}

TEST(ArcsFoldTest, BlockTurnsOfAWholeLoopOrOfNoLoop) {
    Model m;
    const Id a = m.line({0, 0, 0}, {1, 0, 0});
    const Id b = m.edge(m.p.edges[a].b, m.p.edges[a].a);
    const Id other = m.line({2, 0, 0}, {3, 0, 0});
    const Id f = m.face({{{static_cast<std::uint32_t>(a), true}, {static_cast<std::uint32_t>(b), true}}});
    const std::vector<EdgeUse> whole{{static_cast<std::uint32_t>(b), true}, {static_cast<std::uint32_t>(a), true}};
    EXPECT_FALSE(block_turns(m.p, f, whole));
    EXPECT_FALSE(block_turns(m.p, f, std::vector<EdgeUse>{{static_cast<std::uint32_t>(other), true}}));
    const auto one = block_turns(m.p, f, std::vector<EdgeUse>{{static_cast<std::uint32_t>(a), true}});
    ASSERT_TRUE(one);
    EXPECT_NEAR(one->enter, -1, 1e-15);
    EXPECT_NEAR(one->leave, -1, 1e-15);
}
constexpr double tol = 0.001;

TEST(ArcsCrossingTest, StraightEdges) {
    Model m;
    const Id v0 = m.vertex({0, 0, 0});
    const Id v1 = m.vertex({10, 0, 0});
    const Id e = m.edge(v0, v1);
    struct Case {
        const char* name;
        Id v;
        bool want;
    };
    const std::vector<Case> cases{
        {"meets at a shared vertex and diverges", m.edge(v1, m.vertex({10, 10, 0})), false},
        {"meets at a shared vertex and comes back", m.edge(v1, m.vertex({0, 0.5 * tol, 0})), true},
        // A stub a few tol long lies within tol of e along its whole length.
        {"a short edge leaving the shared vertex at 45 degrees", m.edge(v1, m.vertex({10 - 2 * tol, 2 * tol, 0})), false},
        {"a short edge leaving the shared vertex at 90 degrees", m.edge(v1, m.vertex({10, 1.5 * tol, 0})), false},
        {"a short edge running back along e at 3 degrees", m.edge(v1, m.vertex({10 - 3 * tol, 0.15 * tol, 0})), true},
        {"a short edge leaving the shared vertex and bending back to e",
         m.edge(v1, m.vertex({10 - 4 * tol, 0.2 * tol, 0}),
                Spline{{{10, 0, 0}, {10 - tol, 3 * tol, 0}, {10 - 3 * tol, 3 * tol, 0}, {10 - 4 * tol, 0.2 * tol, 0}}}),
         true},
        {"runs parallel within tol", m.line({0, 0.5 * tol, 0}, {10, 0.5 * tol, 0}), true},
        {"runs parallel beyond tol", m.line({0, 2 * tol, 0}, {10, 2 * tol, 0}), false},
        {"crosses in the middle", m.line({5, -1, 0}, {5, 1, 0}), true},
        {"the edge itself", e, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Id f = m.face({{{static_cast<std::uint32_t>(e), true}, {static_cast<std::uint32_t>(c.v), true}}});
        EXPECT_EQ(edge_crosses_face(m.p, f, e, tol, {}), c.want);
        if (c.want) {
            EXPECT_FALSE(edge_crosses_face(m.p, f, e, tol, {c.v}));
        }
    }
}

TEST(ArcsCrossingTest, CirclesAndArcs) {
    struct Case {
        const char* name;
        double e0, e1;          // e: the arc about the origin, radius 5, between these angles
        double v0, v1;          // v: the arc about (10, 0), radius 5
        bool shared_touch;      // e ends and v starts at one vertex at (5, 0)
        bool want;
    };
    const std::vector<Case> cases{
        {"touching within both ranges", -30 * deg, 30 * deg, 150 * deg, 210 * deg, false, true},
        {"touching outside e's range", 10 * deg, 40 * deg, 150 * deg, 210 * deg, false, false},
        {"touching at their shared vertex", -30 * deg, 0, pi, 210 * deg, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model m;
        const Id t = m.vertex({5, 0, 0});
        const Id e = c.shared_touch ? m.arc({0, 0, 0}, 5, c.e0, c.e1, {}, t) : m.arc({0, 0, 0}, 5, c.e0, c.e1);
        const Id v = c.shared_touch ? m.arc({10, 0, 0}, 5, c.v0, c.v1, t) : m.arc({10, 0, 0}, 5, c.v0, c.v1);
        const Id f = m.face({{{static_cast<std::uint32_t>(e), true}, {static_cast<std::uint32_t>(v), true}}});
        EXPECT_EQ(edge_crosses_face(m.p, f, e, tol, {}), c.want);
    }

    // Coaxial rings cross only where they coincide within tol.
    Model m;
    const auto ring = [&](double z, double r) {
        const Id a = m.vertex({r, 0, z});
        return m.edge(a, a, Circle{{0, 0, z}, {0, 0, 1}, r});
    };
    const Id e = ring(0, 5);
    const std::vector<std::pair<Id, bool>> rings{{ring(3, 5), false}, {ring(0.5 * tol, 5 + 0.5 * tol), true}, {ring(0, 5.5), false}};
    for (const auto& [v, want] : rings) {
        const Id f = m.face({{{static_cast<std::uint32_t>(e), true}}, {{static_cast<std::uint32_t>(v), true}}});
        EXPECT_EQ(edge_crosses_face(m.p, f, e, tol, {}), want);
    }
    // Arcs of one circle cross only where their ranges overlap: the halves of a
    // split rim meet at their ends alone, whichever way the second one turns.
    struct Half {
        const char* name;
        double v0, v1;  // v on e's circle between these angles, e from 0 to 180 degrees
        bool reversed;  // v turns about -z, from v1 back to v0
        bool want;
    };
    const std::vector<Half> halves{
        {"the other half", pi, 2 * pi, false, false},
        {"the other half, turning back", pi, 2 * pi, true, false},
        {"overlapping by a quarter", pi / 2, 3 * pi / 2, false, true},
        {"overlapping by a quarter, turning back", pi / 2, 3 * pi / 2, true, true},
        {"overlapping across the start", 3 * pi / 2, 5 * pi / 2, false, true},
    };
    for (const Half& h : halves) {
        SCOPED_TRACE(h.name);
        Model arcs;
        const Id e = arcs.arc({0, 0, 0}, 5, 0, pi);
        const Id a = arcs.vertex(polar({0, 0, 0}, 5, h.v0)), b = arcs.vertex(polar({0, 0, 0}, 5, h.v1));
        const Id v = h.reversed ? arcs.edge(b, a, Arc{{0, 0, 0}, {0, 0, -1}, 5, {std::cos(h.v1), std::sin(h.v1), 0}, h.v1 - h.v0})
                                : arcs.arc({0, 0, 0}, 5, h.v0, h.v1, a, b);
        const Id f = arcs.face({{{static_cast<std::uint32_t>(e), true}, {static_cast<std::uint32_t>(v), true}}});
        EXPECT_EQ(edge_crosses_face(arcs.p, f, e, tol, {}), h.want);
    }
    // A full circle is never limited by its range.
    EXPECT_TRUE(within_arc(m.p, e, {-100, 3, 0}, tol));
    const std::vector<Id> ends{0, 1};
    EXPECT_TRUE(near_any_vertex(m.p, ends, {5, 0.5 * tol, 0}, tol));
    EXPECT_FALSE(near_any_vertex(m.p, ends, {5, 2 * tol, 0}, tol));
}

}  // namespace

}  // namespace facet_arcs_fold_crossing_test
