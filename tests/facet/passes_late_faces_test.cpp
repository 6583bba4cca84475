#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "qel/core/fault.hpp"
#include "qel/facet/arcs/edges_of_faces.hpp"
#include "qel/facet/passes/bend_arc_ends.hpp"
#include "qel/facet/passes/chord_patches.hpp"
#include "qel/facet/passes/helicoid_ranges.hpp"
#include "qel/facet/pipeline/driver.hpp"
#include "qel/step/bspline.hpp"
#include "scoped_env.hpp"
#include "solid_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_passes_late_faces_test {

namespace {

using qel::facet::Id;
using qel::facet::Polyhedron;
namespace step = qel::step;
constexpr double pi = std::numbers::pi;
constexpr double kTol = 0.01;

step::EdgeUse line(Polyhedron& p, Id a, Id b) { return qel::facet::edge_between(p, a, b); }

// Face 0: a quarter disc whose arc runs from node 0 (drifted by `drift` along x)
// to node 1, and, when `broken`, a second lobe through node 0 so that its loop
// visits node 0 twice; it also has a loop of one Circle edge. Face 1 uses the
// arc the other way, with a lobe through node 1 when broken.
struct ArcModel {
    Polyhedron p;
    Id arc = 0;
    Id circle = 0;
};
ArcModel arc_model(double drift, bool broken) {
    ArcModel m;
    Polyhedron& p = m.p;
    p.vertices = {{1 + drift, 0, 0}, {0, 1, 0}, {0, 0, 0}, {2, -0.5, 0}, {2, 0.5, 0},
                  {1, 1, 0},         {-1, 2, 0}, {0, 2, 0}, {5, 0, 0}};
    p.triangles = {{2, 0, 1}, {0, 5, 1}};
    m.arc = p.edges.size();
    p.edges.push_back({0, 1, step::Arc{{0, 0, 0}, {0, 0, 1}, 1, {1, 0, 0}, pi / 2}});
    m.circle = p.edges.size();
    p.edges.push_back({8, 8, step::Circle{{4, 0, 0}, {0, 0, 1}, 1}});
    const auto a32 = static_cast<std::uint32_t>(m.arc);
    step::Loop first{{a32, true}, line(p, 1, 2), line(p, 2, 0)};
    step::Loop second{{a32, false}, line(p, 0, 5), line(p, 5, 1)};
    if (broken) {
        for (auto u : {line(p, 0, 3), line(p, 3, 4), line(p, 4, 0)}) first.push_back(u);
        for (auto u : {line(p, 1, 6), line(p, 6, 7), line(p, 7, 1)}) second.push_back(u);
    }
    const step::Plane plane{{0, 0, 0}, {0, 0, 1}};
    qel::facet::add_face(p, step::Face{plane, {first, {{static_cast<std::uint32_t>(m.circle), true}}}, {}}, {0});
    qel::facet::add_face(p, step::Face{plane, {second}, {}}, {1});
    return m;
}

TEST(EdgesOfFacesTest, EveryUseFaceByFaceLoopByLoop) {
    ArcModel m = arc_model(0, true);
    const auto edges = qel::facet::edges_of_faces(m.p, {0, 1});
    EXPECT_EQ(edges.size(), 7u + 6u);
    EXPECT_EQ(edges[0], m.arc);
    EXPECT_EQ(edges[6], m.circle);  // the second loop after the first
    EXPECT_EQ(edges[7], m.arc);     // shared by both faces: listed twice
    EXPECT_TRUE(qel::facet::edges_of_faces(m.p, {}).empty());
    qel::facet::remove_face(m.p, 1);
    EXPECT_THROW(qel::facet::edges_of_faces(m.p, {1}), qel::InternalFault);
    EXPECT_THROW(qel::facet::edges_of_faces(m.p, {2}), qel::InternalFault);
}

TEST(BendArcEndsTest, DriftedArcOfBrokenFacesBecomesASpline) {
    ArcModel m = arc_model(0.3 * kTol, true);
    const step::Arc arc = get<step::Arc>(m.p.edges[m.arc].curve);
    {
        const qel::test::ScopedEnv trace("QF_TRACE", "");
        testing::internal::CaptureStdout();
        EXPECT_EQ(qel::facet::bend_arc_ends(m.p, kTol), 1u);  // shared by two broken faces: once
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "bend_arc_ends: 1 arcs\n");
    }
    const auto* spline = get_if<step::Spline>(&m.p.edges[m.arc].curve);
    ASSERT_NE(spline, nullptr);
    ASSERT_EQ(spline->poles.size(), 12u);
    EXPECT_EQ(spline->poles.front(), m.p.vertices[0]);
    EXPECT_EQ(spline->poles.back(), m.p.vertices[1]);
    // In between the arc is shifted by the blend of its end offsets.
    for (double s : {1.0 / 9, 1.0 / 3, 7.0 / 9}) {
        const step::Vec3 want = step::add(qel::facet::arc_point(arc, s * arc.sweep), {0.3 * kTol * (1 - s), 0, 0});
        const step::Vec3 got = *step::spline_point(m.p.edges[m.arc].curve, s);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 1e-12) << s;
    }
    EXPECT_TRUE(holds_alternative<step::Circle>(m.p.edges[m.circle].curve));
    EXPECT_EQ(m.p.vertices[0][0], 1 + 0.3 * kTol);  // nodes stay
}

TEST(BendArcEndsTest, ArcsThatStay) {
    struct Case {
        const char* what;
        double drift;
        bool broken;
    };
    for (const Case& c : {Case{"ends within a quarter tol", 0.2 * kTol, true}, Case{"sound faces", 0.3 * kTol, false}}) {
        ArcModel m = arc_model(c.drift, c.broken);
        const step::Edge before = m.p.edges[m.arc];
        EXPECT_EQ(qel::facet::bend_arc_ends(m.p, kTol), 0u) << c.what;
        EXPECT_EQ(m.p.edges[m.arc], before) << c.what;
    }
}

// A cap of a sphere (or another surface) over a 3 x 3 grid of half width h:
// eight triangles, one face bounded by the eight rim nodes with straight edges.
Polyhedron cap(double radius, double h, const std::optional<step::Surface>& surface = {}, bool with_tris = true) {
    Polyhedron p;
    for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) {
            const double x = i * h, y = j * h;
            p.vertices.push_back({x, y, std::sqrt(radius * radius - x * x - y * y)});
        }
    std::vector<Id> tris;
    for (Id j = 0; j < 2; ++j)
        for (Id i = 0; i < 2; ++i) {
            const Id a = 3 * j + i;
            p.triangles.push_back(qel::facet::triangle_of(a, a + 1, a + 4));
            p.triangles.push_back(qel::facet::triangle_of(a, a + 4, a + 3));
            tris.push_back(p.triangles.size() - 2);
            tris.push_back(p.triangles.size() - 1);
        }
    qel::facet::add_face_from_nodes(p, surface.value_or(step::Sphere{{0, 0, 0}, radius}), {{0, 1, 2, 5, 8, 7, 6, 3}},
                                    with_tris ? tris : std::vector<Id>{});
    return p;
}

TEST(ChordPatchesTest, Candidates) {
    // 10 x 10 sphere: 0.05 % of it is 0.628, a square of half width 0.396.
    const double small = 0.396;
    struct Case {
        const char* what;
        Polyhedron p;
        bool candidate;
    };
    Case cases[] = {
        {"small chord cap", cap(10, small), true},
        {"larger cap", cap(10, 1.5), false},
        {"small cap with an arc", cap(10, small), false},
        {"thin torus, straight edges", cap(10, 1.5, step::Torus{{0, 0, 0}, {0, 0, 1}, 10, 1.5 * kTol}), true},
        {"plane", cap(10, small, step::Plane{{0, 0, 10}, {0, 0, 1}}), false},
        {"no triangles", cap(10, 1.5, std::nullopt, false), true},
    };
    auto& arc_cap = cases[2].p;
    const Id e = arc_cap.faces[0]->loops[0][0].edge;
    // The circle of the sphere in the plane y = -h through nodes 0 and 1.
    const step::Vec3 centre{0, -small, 0};
    arc_cap.edges[e].curve = step::Arc{centre, {0, 1, 0}, std::sqrt(100 - small * small),
                                       step::sub(arc_cap.vertices[0], centre), 0.04};
    for (auto& c : cases)
        EXPECT_EQ(qel::facet::chord_patch_candidates(c.p, kTol), (c.candidate ? std::vector<Id>{0} : std::vector<Id>{}))
            << c.what;
}

TEST(ChordPatchesTest, CandidatesBecomeHeightFields) {
    Polyhedron p = cap(10, 0.396);
    const auto loops = p.faces[0]->loops;
    EXPECT_EQ(qel::facet::bound_chord_patches(p, kTol), 1u);
    EXPECT_TRUE(std::holds_alternative<step::HeightField>(p.faces[0]->surface));
    EXPECT_EQ(p.faces[0]->loops, loops);

    Polyhedron bare = cap(10, 1.5, std::nullopt, false);
    const qel::test::ScopedEnv trace("QF_TRACE", "");
    testing::internal::CaptureStdout();
    EXPECT_EQ(qel::facet::bound_chord_patches(bare, kTol), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "bound_chord_patches face 0: no triangles\nbound_chord_patches: 0 faces\n");
    EXPECT_TRUE(std::holds_alternative<step::Sphere>(bare.faces[0]->surface));
}

// A helicoid face (axis z, reference x) with nodes at the given angles, radius 2.
Polyhedron helicoid_face(const std::vector<double>& angles, step::Vec2 range) {
    Polyhedron p;
    std::vector<Id> loop;
    for (double a : angles) {
        loop.push_back(p.vertices.size());
        p.vertices.push_back({2 * std::cos(a), 2 * std::sin(a), 0.1 * a});
    }
    step::Helicoid h;
    h.axis = {0, 0, 2};
    h.ref_dir = {1, 0, 0.5};
    h.pitch = 0.2 * pi;
    h.profile = {{0, 1}, {0.1, 3}};
    h.range = range;
    qel::facet::add_face_from_nodes(p, h, {loop}, {});
    return p;
}

TEST(HelicoidRangesTest, RangeCoversTheNodes) {
    const double margin = 0.06 * pi;
    struct Case {
        const char* what;
        std::vector<double> angles;
        step::Vec2 range;
        step::Vec2 want;
    };
    const Case cases[] = {
        {"widened at both ends", {-0.1, 0.5, 1.2}, {0, 1}, {-0.1 - margin, 1.2 + margin}},
        {"nodes counted on the turn nearest the range", {-0.1, 0.5, 1.2}, {2 * pi, 2 * pi + 1},
         {2 * pi - 0.1 - margin, 2 * pi + 1.2 + margin}},
        {"nodes well inside", {0.5, 0.6, 0.7}, {0, 1.5}, {0, 1.5}},
        {"a full turn stays", {-3, 0, 3}, {0, 2 * pi}, {0, 2 * pi}},
    };
    for (const auto& c : cases) {
        Polyhedron p = helicoid_face(c.angles, c.range);
        qel::facet::widen_helicoid_ranges(p);
        const auto& got = std::get<step::Helicoid>(p.faces[0]->surface).range;
        EXPECT_NEAR(got[0], c.want[0], 1e-12) << c.what;
        EXPECT_NEAR(got[1], c.want[1], 1e-12) << c.what;
    }
}

TEST(HelicoidRangesTest, WidenedInEveryRun) {
    // A light run without blend work still runs the range step.
    Polyhedron p = helicoid_face({-0.1, 0.5, 1.2}, {0, 1});
    qel::facet::run_pipeline(p, kTol, 1.0, 0x40);
    const auto& got = std::get<step::Helicoid>(p.faces[0]->surface).range;
    EXPECT_NEAR(got[0], -0.1 - 0.06 * pi, 1e-12);
    EXPECT_NEAR(got[1], 1.2 + 0.06 * pi, 1e-12);
}

}  // namespace

}  // namespace facet_passes_late_faces_test
