#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <numbers>
#include <string>

#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/passes/pipe_seams.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/step/surface_eval.hpp"
#include "scoped_env.hpp"
#include "seam_solids.hpp"
#include "qel/step/step_writer.hpp"
#include "solid_builders.hpp"
#include "step_check.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_passes_pipe_seams_test {

namespace {

using qel::facet::Id;
using qel::facet::Polyhedron;
namespace step = qel::step;
constexpr double pi = std::numbers::pi;

step::Pipe straight_pipe(double phi0 = -pi) {
    step::Pipe pipe;
    pipe.spine = {{0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {0, 0, 3}};
    pipe.r = 1;
    pipe.ref_dir = {1, 0, 0};
    pipe.phi = {phi0, phi0 + 2 * pi};
    return pipe;
}

step::Extrusion round_extrusion() {
    step::Extrusion e;
    for (int k = 0; k < 12; ++k) e.curve.push_back({std::cos(k * pi / 6), std::sin(k * pi / 6), 0});
    e.closed = true;
    e.dir = {0, 0, 1};
    e.h = {0, 2};
    return e;
}

// A tube of 64 nodes round and 4 rings over the surface: face 0 on it, with the
// cells given in `others` (cell index j * 64 + i) in face 1, a plane.
Polyhedron tube_on(const step::Surface& surface, const std::vector<unsigned>& others = {}) {
    const auto mesh = qel::test::tube_mesh(64, 4, [&](unsigned i, unsigned j) {
        const double u = -pi + 2 * pi * i / 64;
        if (std::holds_alternative<step::Pipe>(surface)) return *step::pipe_point(surface, u, j / 3.0);
        return *step::extrusion_point(surface, u + pi, 2.0 * j / 3);
    });
    std::vector<unsigned> labels(mesh.triangles.size(), 0);
    std::vector<step::Surface> surfaces{surface};
    if (!others.empty()) surfaces.push_back(step::Plane{{0, 0, 0}, {0, 0, 1}});
    for (unsigned c : others) labels[2 * c] = labels[2 * c + 1] = 1;
    return qel::test::labelled_solid(mesh.vertices, mesh.triangles, labels, surfaces);
}

double pipe_angle(const step::Surface& s, const step::Vec3& q) { return (*step::pipe_uv(s, q))[0]; }

// Every edge of the face's one loop that runs across the tube is used twice,
// once each way; returns those edges' nodes.
std::vector<Id> seam_nodes(const Polyhedron& p, Id f) {
    std::map<Id, int> uses;
    for (const auto& u : p.faces[f]->loops.back()) uses[u.edge] += u.forward ? 1 : -1;
    std::vector<Id> nodes;
    for (const auto& u : p.faces[f]->loops.back()) {
        int n = 0;
        for (const auto& w : p.faces[f]->loops.back()) n += w.edge == u.edge ? 1 : 0;
        if (n == 2 && u.forward) {
            EXPECT_EQ(uses[u.edge], 0);
            nodes.push_back(p.edges[u.edge].a);
            nodes.push_back(p.edges[u.edge].b);
        }
    }
    return nodes;
}

TEST(PipeSeamsTest, ClosedPipeWithoutHoles) {
    Polyhedron p = tube_on(straight_pipe());
    const std::size_t edges = p.edges.size();
    {
        const qel::test::ScopedEnv trace("QF_TRACE", "");
        testing::internal::CaptureStdout();
        qel::facet::seam_closed_pipes(p);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("seam: face 0 loops [64, 64] round [0, 1]\n"), std::string::npos) << out;
        EXPECT_NE(out.find("seam: face 0, 3 edges, φ "), std::string::npos) << out;
    }
    // No hole: the seam runs along the node at 62 pi / 64 from rim to rim, and
    // the range starts 0.001 below it.
    ASSERT_EQ(p.faces[0]->loops.size(), 1u);
    EXPECT_EQ(p.faces[0]->loops[0].size(), 64u + 64 + 6);
    EXPECT_EQ(p.edges.size(), edges + 3);
    const auto& pipe = std::get<step::Pipe>(p.faces[0]->surface);
    const step::Pipe before = straight_pipe();
    for (Id v : seam_nodes(p, 0)) EXPECT_NEAR(pipe_angle(before, p.vertices[v]), 62 * pi / 64, 1e-9);
    EXPECT_NEAR(pipe.phi[0], 62 * pi / 64 - 0.001, 1e-9);
    EXPECT_DOUBLE_EQ(pipe.phi[1] - pipe.phi[0], 2 * pi);
    for (Id e = edges; e < p.edges.size(); ++e) EXPECT_FALSE(p.edge_map.contains(qel::facet::pair_key(p.edges[e].a, p.edges[e].b)));

    // Cut once, the face winds only once round: a second run changes nothing.
    const Polyhedron cut = qel::facet::clone_polyhedron(p);
    qel::facet::seam_closed_pipes(p);
    EXPECT_TRUE(qel::test::same_solid(p, cut));
}

TEST(PipeSeamsTest, SeamRunsOppositeTheHole) {
    // The hole is cell 0 of the middle row, at angles -pi .. -pi + pi / 32.
    Polyhedron p = tube_on(straight_pipe(), {64});
    const step::Surface surface = straight_pipe();
    const auto a = qel::facet::pipe_seams(
        p, 0, [&](const step::Vec3& q) -> std::optional<double> { return (*step::pipe_uv(surface, q))[0]; }, 1.0);
    ASSERT_TRUE(a);
    EXPECT_NEAR(*a, pi / 32 - 0.001, 1e-9);
    ASSERT_EQ(p.faces[0]->loops.size(), 2u);
    EXPECT_EQ(p.faces[0]->loops[0].size(), 4u);  // the hole comes first
    for (Id v : seam_nodes(p, 0)) EXPECT_NEAR(pipe_angle(straight_pipe(), p.vertices[v]), pi / 32, 1e-9);
}

TEST(PipeSeamsTest, OnlyTwoWindingLoopsAreCut) {
    // The middle row of cells in another face: face 0 has four winding loops.
    std::vector<unsigned> row;
    for (unsigned i = 0; i < 64; ++i) row.push_back(64 + i);
    Polyhedron p = tube_on(straight_pipe(), row);
    const Polyhedron before = qel::facet::clone_polyhedron(p);
    const qel::test::ScopedEnv trace("QF_TRACE", "");
    testing::internal::CaptureStdout();
    qel::facet::seam_closed_pipes(p);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "seam: face 0 loops [64, 64, 64, 64] round [0, 1, 2, 3]\n");
    EXPECT_TRUE(qel::test::same_solid(p, before));
    // A pipe face short of a full turn is not tried at all.
    Polyhedron open = tube_on(straight_pipe());
    std::get<step::Pipe>(open.faces[0]->surface).phi[1] -= 1e-8;
    testing::internal::CaptureStdout();
    qel::facet::seam_closed_pipes(open);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// A rim of two arcs, of 200 and 160 degrees, winds once round the axis,
// though its two nodes alone step back and forth by 160 degrees.
TEST(PipeSeamsTest, LongArcEdgesWindByTheirCurves) {
    Polyhedron p;
    const double far = 200 * pi / 180;
    p.vertices.push_back({1, 0, 0});
    p.vertices.push_back({std::cos(far), std::sin(far), 0});
    p.edges.push_back(step::Edge{0, 1, step::Arc{{0, 0, 0}, {0, 0, 1}, 1, {1, 0, 0}, far}});
    p.edges.push_back(step::Edge{1, 0, step::Arc{{0, 0, 0}, {0, 0, 1}, 1, {std::cos(far), std::sin(far), 0}, 2 * pi - far}});
    const auto angle = [](const step::Vec3& q) -> std::optional<double> { return std::atan2(q[1], q[0]); };
    EXPECT_TRUE(qel::facet::loop_winds(p, {{0, true}, {1, true}}, angle));
    EXPECT_TRUE(qel::facet::loop_winds(p, {{1, false}, {0, false}}, angle));
    // The same two nodes joined by straight edges enclose no turn.
    p.edges[0].curve = step::Line{};
    p.edges[1].curve = step::Line{};
    EXPECT_FALSE(qel::facet::loop_winds(p, {{0, true}, {1, true}}, angle));
}

// Rims of 8 long edges over the 64 mesh nodes round: the mesh vertices under a
// rim edge are no loop nodes, and the seam never runs through one (it would
// run along the rim edge and fold the loop onto itself in (u, v)).
TEST(PipeSeamsTest, SeamKeepsOffTheMeshUnderALongRimEdge) {
    Polyhedron p = tube_on(straight_pipe());
    std::set<Id> rim_nodes;
    for (step::Loop& loop : p.faces[0]->loops) {
        const std::vector<Id> nodes = qel::facet::loop_nodes(p.edges, loop);
        std::vector<Id> kept;
        for (std::size_t k = 0; k < nodes.size(); ++k) {
            const double a = pipe_angle(straight_pipe(), p.vertices[nodes[k]]);
            if (std::abs(std::remainder(a + pi, pi / 4)) < 1e-9) kept.push_back(nodes[k]);
        }
        ASSERT_EQ(kept.size(), 8u);
        step::Loop coarse;
        for (std::size_t k = 0; k < kept.size(); ++k) {
            coarse.push_back({static_cast<std::uint32_t>(p.edges.size()), true});
            p.edges.push_back({static_cast<std::uint32_t>(kept[k]), static_cast<std::uint32_t>(kept[(k + 1) % 8]),
                               step::Line{}});
            rim_nodes.insert(kept[k]);
        }
        loop = std::move(coarse);
    }
    qel::facet::seam_closed_pipes(p);
    ASSERT_EQ(p.faces[0]->loops.size(), 1u);
    const std::vector<Id> seam = seam_nodes(p, 0);
    ASSERT_FALSE(seam.empty());
    for (Id v : seam) {
        const double z = p.vertices[v][2];
        const bool on_rim = std::abs(z) < 1e-9 || std::abs(z - 3) < 1e-9;
        EXPECT_TRUE(!on_rim || rim_nodes.contains(v)) << "seam through mesh vertex " << v << " under a rim edge";
    }
}

TEST(FitRangesTest, ClosedExtrusionStartsAtItsSeam) {
    // The seam lies between the profile's knots, so its 12 control points carry
    // the mesh within 0.7 tol only for the looser tol; the tight one needs more.
    for (const double tol : {0.01, 1e-4}) {
        Polyhedron p = tube_on(round_extrusion());
        qel::facet::fit_ranges(p, tol);
        ASSERT_EQ(p.faces[0]->loops.size(), 1u) << tol;
        const auto& e = std::get<step::Extrusion>(p.faces[0]->surface);
        EXPECT_TRUE(e.closed);
        if (tol > 1e-3)
            EXPECT_EQ(e.curve.size(), 12u);
        else
            EXPECT_GT(e.curve.size(), 12u);
        const auto nodes = seam_nodes(p, 0);
        ASSERT_FALSE(nodes.empty());
        for (Id v : nodes) {
            const double u = (*step::extrusion_uv(p.faces[0]->surface, p.vertices[v]))[0];
            EXPECT_LT(std::min(u, 2 * pi - u), 0.01) << v;
        }
        double worst = 0;
        for (const auto& q : p.vertices) worst = std::max(worst, qel::facet::surface_distance(p.faces[0]->surface, q).value_or(1.0));
        EXPECT_LE(worst, 0.7 * tol) << tol;
    }
}

TEST(FitRangesTest, RefusedRefitPutsTheFaceBack) {
    Polyhedron p = tube_on(round_extrusion());
    const step::Face before = *p.faces[0];
    const std::size_t edges = p.edges.size();
    const qel::test::ScopedEnv trace("QF_TRACE", "");
    testing::internal::CaptureStdout();
    qel::facet::fit_ranges(p, 1e-9);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ext seam: face 0 refit failed, no seam\n"), std::string::npos) << out;
    EXPECT_EQ(*p.faces[0], before);
    EXPECT_GT(p.edges.size(), edges);  // the seam's edges stay, unused

    // An open extrusion is never tried.
    Polyhedron open = tube_on(round_extrusion());
    std::get<step::Extrusion>(open.faces[0]->surface).closed = false;
    testing::internal::CaptureStdout();
    qel::facet::fit_ranges(open, 0.01);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// A tube of 64 nodes round closed by two plane caps (fans round a centre node),
// written as STEP: the face of the periodic surface must carry a seam for the
// reader to take the solid as valid and closed. `mesh_volume` gets the volume
// of the mesh.
qel::test::StepReport capped_readback(const step::Surface& surface, void (*seam)(Polyhedron&), double& mesh_volume) {
    auto mesh = qel::test::tube_mesh(64, 4, [&](unsigned i, unsigned j) {
        const double u = -pi + 2 * pi * i / 64;
        if (std::holds_alternative<step::Pipe>(surface)) return *step::pipe_point(surface, u, j / 3.0);
        return *step::extrusion_point(surface, u + pi, 2.0 * j / 3);
    });
    std::vector<unsigned> labels(mesh.triangles.size(), 0);
    const Id bottom = mesh.vertices.size(), top = bottom + 1;
    const double height = mesh.vertices.back()[2];
    mesh.vertices.push_back({0, 0, 0});
    mesh.vertices.push_back({0, 0, height});
    for (unsigned i = 0; i < 64; ++i) {
        mesh.triangles.push_back(qel::facet::triangle_of(mesh.node(i + 1, 0), mesh.node(i, 0), bottom));
        labels.push_back(1);
        mesh.triangles.push_back(qel::facet::triangle_of(mesh.node(i, 3), mesh.node(i + 1, 3), top));
        labels.push_back(2);
    }
    mesh_volume = 0;
    for (const auto& t : mesh.triangles)
        mesh_volume += step::dot(mesh.vertices[t[0]], step::cross(mesh.vertices[t[1]], mesh.vertices[t[2]])) / 6;
    Polyhedron p = qel::test::labelled_solid(
        mesh.vertices, mesh.triangles, labels,
        {surface, step::Plane{{0, 0, 0}, {0, 0, -1}}, step::Plane{{0, 0, height}, {0, 0, 1}}});
    seam(p);
    EXPECT_EQ(p.faces[0]->loops.size(), 1u);
    step::Brep brep{p.vertices, p.edges, qel::facet::copy_face(p)};
    return qel::test::step_check(step::write_step(brep, "tube", 0.01));
}

TEST(PipeSeamsReadBack, SeamedTubesAreValidClosedSolids) {
    if (!qel::test::step_check_available()) GTEST_SKIP() << "no STEP reader";
    // Both walls bulge a little past the chords of the polygonal caps.
    struct Case {
        const char* what;
        step::Surface surface;
        void (*seam)(Polyhedron&);
    };
    const Case cases[] = {
        {"pipe", straight_pipe(), [](Polyhedron& p) { qel::facet::seam_closed_pipes(p); }},
        {"extrusion", round_extrusion(), [](Polyhedron& p) { qel::facet::fit_ranges(p, 0.01); }},
    };
    for (const auto& c : cases) {
        double mesh = 0;
        const auto r = capped_readback(c.surface, c.seam, mesh);
        EXPECT_TRUE(r.read && r.valid && r.closed) << c.what << "\n" << r.output;
        EXPECT_EQ(r.faces, 3) << c.what;
        EXPECT_NEAR(r.volume, mesh, 0.002 * mesh) << c.what;
        EXPECT_GE(r.volume, mesh) << c.what;
    }
}

}  // namespace

}  // namespace facet_passes_pipe_seams_test
