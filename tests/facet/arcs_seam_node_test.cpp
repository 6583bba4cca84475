#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "qel/facet/arcs/seam_node.hpp"
#include "rollback_check.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_arcs_seam_node_test {

namespace {

using namespace qel::facet;
using qel::step::Vec3;
using std::numbers::pi;

constexpr double tol = 0.01;
constexpr double deg5 = 5 * pi / 180;

Vec3 on_circle(double t) { return {10 * std::cos(t), 10 * std::sin(t), 0}; }

// A model of vertices and edges; node_edges lists every edge at its two ends.
struct Model {
    Polyhedron p;
    NodeEdges node_edges;
    EdgeFaces edge_faces;

    Id edge(Id a, Id b, qel::step::Curve c) {
        p.edges.push_back({static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b), std::move(c)});
        const Id e = p.edges.size() - 1;
        node_edges[a].push_back(e);
        if (b != a) node_edges[b].push_back(e);
        return e;
    }
    Id face(qel::step::Surface s) {
        p.faces.push_back(qel::step::Face{std::move(s), {}, {}});
        p.tris.emplace_back();
        return p.faces.size() - 1;
    }
    void move(Id v, const Vec3& to) { move_seam_node(p, edge_faces, node_edges, v, to, tol); }
};

qel::step::Arc quarter_arc() { return {{0, 0, 0}, {0, 0, 1}, 10, {1, 0, 0}, pi / 2}; }

TEST(ArcsSeamNode, ArcsTurnTheirStartOrStretchTheirSweep) {
    struct Case {
        const char* name;
        double sweep;  // the arc from angle 0 over sweep
        bool move_start;
        double to;            // the moved vertex's new angle
        double want_ref, want_sweep;
    };
    const std::vector<Case> cases{
        {"start +5 degrees", pi / 2, true, deg5, deg5, pi / 2 - deg5},
        {"end +5 degrees", pi / 2, false, pi / 2 + deg5, 0, pi / 2 + deg5},
        {"end carried past the start", 2 * pi - 0.01, false, 0.01, 0, 2 * pi + 0.01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model m;
        m.p.vertices = {on_circle(0), on_circle(c.sweep)};
        const Id e = m.edge(0, 1, qel::step::Arc{{0, 0, 0}, {0, 0, 1}, 10, {1, 0, 0}, c.sweep});
        m.move(c.move_start ? 0 : 1, on_circle(c.to));
        const auto& arc = get<qel::step::Arc>(m.p.edges[e].curve);
        EXPECT_NEAR(arc.sweep, c.want_sweep, 1e-12);
        EXPECT_NEAR(arc.ref_dir[0], std::cos(c.want_ref), 1e-12);
        EXPECT_NEAR(arc.ref_dir[1], std::sin(c.want_ref), 1e-12);
        EXPECT_EQ(m.p.vertices[c.move_start ? 0 : 1], on_circle(c.to));
    }
}

TEST(ArcsSeamNode, LinesCirclesAndClosedArcsKeepTheirCurves) {
    Model m;
    m.p.vertices = {on_circle(0), {20, 0, 0}};
    const std::vector<qel::step::Edge> kept{
        {0, 1, qel::step::Line{}},
        {0, 0, qel::step::Circle{{0, 0, 0}, {0, 0, 1}, 10}},
        {0, 0, qel::step::Arc{{0, 0, 0}, {0, 0, 1}, 10, {1, 0, 0}, 2 * pi}},
    };
    for (const auto& e : kept) m.edge(e.a, e.b, e.curve);
    m.move(0, on_circle(deg5));
    EXPECT_EQ(m.p.edges, kept);
    // A vertex without edges just moves.
    m.move(1, {21, 0, 0});
    EXPECT_EQ(m.p.vertices[1], (Vec3{21, 0, 0}));
}

// A four-pole spline from vertex 0 to vertex 1 along the x = 5 line, between
// faces on surfaces s and t; vertex 1 moves 0.5 along that line.
struct SplineCase {
    const char* name;
    qel::step::Surface s, t;
    std::size_t want_poles;  // 4: only the end pole moved
};

TEST(ArcsSeamNode, SplinesAreRefitByTheirFacesKinds) {
    using namespace qel::step;
    const Pipe pipe{{{0, 0, -5}, {0, 0, 3}, {0, 0, 11}, {0, 0, 20}}, 5, {1, 0, 0}, false, {0, 2 * pi}, 0, 0, {}};
    const HeightField field{{0, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 20}, {-5, 20}, 4, 4, std::vector<double>(16, 5.0)};
    const std::vector<SplineCase> cases{
        {"two planes", Plane{{5, 0, 0}, {1, 0, 0}}, Plane{{5, 0, 0}, {0, 1, 0}}, 4},
        {"height field and cylinder", field, Cylinder{{0, 0, 0}, {0, 0, 1}, 5}, 4},
        // No seam near (the plane runs 0.2 tol beside the pipe): the one-surface refit.
        {"pipe and plane", pipe, Plane{{5 + 0.2 * tol, 0, 0}, {1, 0, 0}}, 6},
        // No seam near either, but neither is a pipe or an extrusion: the edited poles stay.
        {"cylinder and cone", Cylinder{{0, 0, 0}, {0, 0, 1}, 5}, Cone{{0, 0, 0}, {0, 0, 1}, 5 + 0.2 * tol, 1e-6}, 4},
        // Two planes meeting along the line: the two-surface refit.
        {"plane and cylinder", Plane{{5, 0, 0}, {0, 1, 0}}, Cylinder{{0, 0, 0}, {0, 0, 1}, 5}, 6},
    };
    for (const SplineCase& c : cases) {
        SCOPED_TRACE(c.name);
        Model m;
        m.p.vertices = {{5, 0, 0}, {5, 0, 10}};
        const std::vector<Vec3> poles{{5, 0, 0}, {5, 0, 10.0 / 3}, {5, 0, 20.0 / 3}, {5, 0, 10}};
        const Id e = m.edge(0, 1, Spline{poles});
        const Id f = m.face(c.s);
        const Id g = m.face(c.t);
        m.edge_faces[e] = {{f, true}, {g, false}};
        m.move(1, {5, 0, 10.5});
        const auto& got = get<Spline>(m.p.edges[e].curve).poles;
        ASSERT_EQ(got.size(), c.want_poles);
        EXPECT_EQ(got.front(), (Vec3{5, 0, 0}));
        EXPECT_EQ(got.back(), (Vec3{5, 0, 10.5}));
        if (c.want_poles == 4) {
            EXPECT_EQ(got[1], poles[1]);
        }
    }
}

TEST(ArcsSeamNode, ARollbackRestoresTheEdges) {
    Model m;
    m.p.vertices = {on_circle(0), on_circle(pi / 2), {5, 0, 10}};
    m.edge(0, 1, quarter_arc());
    m.edge(1, 2, qel::step::Spline{{on_circle(pi / 2), {5, 5, 5}, {5, 2, 8}, {5, 0, 10}}});
    qel::test::expect_rollback_restores(m.p, [&](Polyhedron& p) {
        move_seam_node(p, m.edge_faces, m.node_edges, 1, on_circle(pi / 2 + deg5), tol);
    });
}

}  // namespace

}  // namespace facet_arcs_seam_node_test
