// Border fairing on a cylinder side (face 0, radius 10 about z) and the plane
// z = 0 below it (face 1), meeting along a chain of straight edges whose nodes
// zigzag about the circle where the two surfaces meet.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <string>

#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/step_face_validity.hpp"
#include "qel/facet/passes/fair_borders.hpp"
#include "qel/facet/geometry/loop_validity.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "retooth_solids.hpp"
#include "solid_builders.hpp"
#include "trace_capture.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_passes_fair_borders_test {

namespace {

using namespace qel::facet;
using qel::step::Vec3;

constexpr double tol = 1.0;
constexpr double step_angle = 0.15;  // between chain nodes

const qel::step::Cylinder side{{0, 0, 0}, {0, 0, 1}, 10};
const qel::step::Plane floor_plane{{0, 0, 0}, {0, 0, -1}};

struct Border {
    Polyhedron p;
    std::vector<Id> chain;  // node ids in chain order
};

// `count` chain nodes from angle 0, even nodes `zig` outside the circle, odd
// ones inside (the ends on it). With `ring` the chain closes into a full turn.
// The plane face's loop runs from the chain's first node to the origin and
// back to its last node, or with `notch` from (2, 0) in to the notch and out
// to (0, 2).
Border border(unsigned count, double zig, bool ring = false, std::optional<Vec3> notch = std::nullopt,
              const qel::step::Surface& bottom = floor_plane) {
    Border b;
    Points v;
    const unsigned n = count;
    const double turn = ring ? 2 * std::numbers::pi / count : step_angle;
    for (unsigned i = 0; i < n; ++i) {
        const bool end = !ring && (i == 0 || i + 1 == n);
        const double r = end ? 10 : 10 + (i % 2 ? -zig : zig);
        v.push_back({r * std::cos(turn * i), r * std::sin(turn * i), 0});
        b.chain.push_back(i);
    }
    for (unsigned i = 0; i < n; ++i) v.push_back({10 * std::cos(turn * i), 10 * std::sin(turn * i), 5});
    const Id o = v.size();
    v.push_back({0, 0, 0});
    if (notch) {
        v.push_back({2, 0, 0});
        v.push_back(*notch);
        v.push_back({0, 2, 0});
    }
    b.p = Polyhedron(std::move(v));
    // Mesh triangles: a strip up the side (face 0), a fan to the corner (face 1).
    for (Id i = 0; i + 1 < n; ++i) {
        b.p.triangles.push_back(qel::facet::triangle_of(i, i + 1, n + i + 1));
        b.p.triangles.push_back(qel::facet::triangle_of(i, n + i + 1, n + i));
    }
    const Id side_tris = b.p.triangles.size();
    for (Id i = 0; i + 1 < n; ++i) b.p.triangles.push_back(qel::facet::triangle_of(o, i + 1, i));
    std::vector<Id> side_list, floor_list;
    for (Id t = 0; t < b.p.triangles.size(); ++t) (t < side_tris ? side_list : floor_list).push_back(t);
    std::vector<Id> low, high, inner;
    if (ring) {
        for (Id i = 0; i < n; ++i) low.push_back(i);
        for (Id i = n; i-- > 0;) high.push_back(n + i);
        for (Id i = n; i-- > 0;) inner.push_back(i);
        add_face_from_nodes(b.p, side, {low, high}, side_list);
        add_face_from_nodes(b.p, bottom, {inner}, floor_list);
    } else {
        for (Id i = 0; i < n; ++i) low.push_back(i);
        for (Id i = n; i-- > 0;) low.push_back(n + i);
        add_face_from_nodes(b.p, side, {low}, side_list);
        for (Id i = n; i-- > 0;) inner.push_back(i);
        if (notch) {
            inner.insert(inner.end(), {o + 1, o + 2, o + 3});
        } else {
            inner.push_back(o);
        }
        add_face_from_nodes(b.p, bottom, {inner}, floor_list);
    }
    return b;
}

double off_circle(const Vec3& x) { return std::hypot(std::hypot(x[0], x[1]) - 10, x[2]); }

TEST(FairBorders, MovesAZigzagChainOntoBothSurfaces) {
    Border b = border(9, 0.3);
    const Points before = b.p.vertices;
    std::uint64_t chains = 0;
    const std::string out = qel::test::traced([&] { chains = fair_borders(b.p, tol); });
    EXPECT_EQ(chains, 1u);
    EXPECT_EQ(out, "");
    EXPECT_EQ(b.p.journal, nullptr);
    for (std::size_t i = 1; i + 1 < b.chain.size(); ++i) {
        const Vec3& x = b.p.vertices[b.chain[i]];
        EXPECT_LT(off_circle(x), 1e-6) << i;
        EXPECT_LE(qel::step::norm(qel::step::sub(x, before[b.chain[i]])), 4 * tol);
    }
    EXPECT_EQ(b.p.vertices[b.chain.front()], before[b.chain.front()]);  // the ends stay
    EXPECT_EQ(b.p.vertices[b.chain.back()], before[b.chain.back()]);
}

TEST(FairBorders, LeavesRingsShortChainsFreeFormBordersAndSmoothChains) {
    struct Case {
        const char* what;
        Border b;
    };
    qel::step::HeightField field = qel::test::flat_field(-20, -20, 40, 0);
    std::vector<Case> cases;
    cases.push_back({"closed ring", border(24, 0.3, true)});
    cases.push_back({"three nodes", border(3, 0.3)});
    cases.push_back({"free-form floor", border(9, 0.3, false, std::nullopt, field)});
    cases.push_back({"already smooth", border(9, 0.0)});
    for (Case& c : cases) {
        const Points before = c.b.p.vertices;
        std::uint64_t chains = 1;
        const std::string out = qel::test::traced([&] { chains = fair_borders(c.b.p, tol); });
        EXPECT_EQ(chains, 0u) << c.what;
        EXPECT_EQ(out, "") << c.what;
        EXPECT_EQ(c.b.p.vertices, before) << c.what;
    }
}

// Teeth that overlap along the circle: node 2 (outside) lies ahead of node 3
// (inside). Where the wander limit lets the fairing put them in order the
// chain is kept; where it holds them back the faired chain would still step
// back along the circle and run over its own edges, so it stays as it was.
TEST(FairBorders, KeepsNoChainThatStepsBackAlongTheCircle) {
    for (const double t : {0.1, 0.2}) {
        Border b = border(9, 0.05);
        for (const auto& [node, at] : {std::pair{2, 2.6}, std::pair{3, 2.4}}) {
            const double r = std::hypot(b.p.vertices[node][0], b.p.vertices[node][1]);
            b.p.vertices[node] = {r * std::cos(at * step_angle), r * std::sin(at * step_angle), 0};
        }
        const Points before = b.p.vertices;
        const std::uint64_t chains = fair_borders(b.p, t);
        double last = -1;
        for (const Id v : b.chain) {
            const double at = std::atan2(b.p.vertices[v][1], b.p.vertices[v][0]);
            if (chains) {
                EXPECT_GT(at, last) << t << " node " << v;
            }
            last = at;
        }
        EXPECT_EQ(chains, t > 0.15 ? 1u : 0u) << t;
        if (!chains) {
            EXPECT_EQ(b.p.vertices, before) << t;
        }
    }
}

TEST(FairBorders, KeepsNodesAtCurvedEdgesAndOnThirdFaces) {
    Border b = border(9, 0.3);
    // Node 4 also ends an arc edge of a third face: it is pinned.
    b.p.edges.push_back({4, 4, qel::step::Circle{{10, 0, 0}, {0, 0, 1}, 1}});
    b.p.faces.push_back(qel::step::Face{floor_plane, {{{static_cast<std::uint32_t>(b.p.edges.size() - 1), true}}}, {}});
    b.p.tris.emplace_back();
    const Points before = b.p.vertices;
    fair_borders(b.p, tol);
    EXPECT_EQ(b.p.vertices[4], before[4]);
    EXPECT_LT(off_circle(b.p.vertices[3]), 1e-6);
}

TEST(FairBorders, RollsBackAChainThatMakesAFaceSuspect) {
    // The floor's notch reaches to 0.004 inside where node 4 lands on the circle.
    const Vec3 notch{9.996 * std::cos(4 * step_angle), 9.996 * std::sin(4 * step_angle), 0};
    Border b = border(9, 0.3, false, notch);
    ASSERT_FALSE(face_valid(b.p, 1, tol));
    for (const Id f : {0, 1}) EXPECT_EQ(check_face_loops(b.p, f).value_or("sound"), "sound") << f;
    const Points before = b.p.vertices;
    std::uint64_t chains = 1;
    const std::string out = qel::test::traced([&] { chains = fair_borders(b.p, tol); });
    EXPECT_EQ(chains, 0u);
    EXPECT_EQ(out, "fair_borders 0|1 9 nodes: refused\n");
    EXPECT_EQ(b.p.vertices, before);
    EXPECT_EQ(b.p.journal, nullptr);
}

TEST(FairBorders, SuspectFacesAndCrossingCounts) {
    Border b = border(9, 0.3);
    const FaceSet both{0, 1};
    EXPECT_TRUE(suspect_faces({}, tol, b.p).empty());
    EXPECT_EQ(uv_crossing_counts(both, b.p), (std::vector<std::uint64_t>{0, 0}));
    remove_face(b.p, 1);
    EXPECT_EQ(uv_crossing_counts(both, b.p), (std::vector<std::uint64_t>{0, 0}));
    EXPECT_EQ(suspect_faces(both, tol, b.p).count(1), 0u);
}

}  // namespace

}  // namespace facet_passes_fair_borders_test
