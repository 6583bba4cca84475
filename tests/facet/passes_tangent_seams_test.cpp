#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <sstream>
#include <string>

#include "journal_check.hpp"
#include "qel/facet/passes/blend_seam.hpp"
#include "qel/facet/passes/seam_rings.hpp"
#include "qel/facet/passes/tangent_seams.hpp"
#include "qel/facet/geometry/loop_validity.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/polyhedron_split.hpp"
#include "retooth_solids.hpp"
#include "scoped_env.hpp"
#include "seam_solids.hpp"
#include "solid_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_passes_tangent_seams_test {

namespace {

using qel::facet::FaceSet;
using qel::facet::Id;
using qel::facet::Polyhedron;
using qel::facet::SeamRing;
namespace step = qel::step;

constexpr double kTol = 0.01;

std::string traced_seams(Polyhedron& p, const FaceSet& corners = {}) {
    qel::test::ScopedEnv trace("QF_TRACE", "");
    testing::internal::CaptureStdout();
    qel::facet::straighten_tangent_seams(p, kTol, corners);
    return testing::internal::GetCapturedStdout();
}

bool has_line(const std::string& out, const std::string& line) {
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);)
        if (l == line) return true;
    return false;
}

std::string refusal(const qel::facet::BlendSeamOutcome& o) {
    const auto* s = std::get_if<std::string>(&o);
    return s ? *s : "Ok";
}

TEST(SeamRingsTest, TangentContinuation) {
    const step::Cylinder z{{0, 0, -5}, {0, 0, 1}, 1.0};
    struct Case {
        const char* what;
        step::Surface blend;
        step::Cylinder cylinder;
        std::optional<SeamRing> want;
    };
    const Case cases[] = {
        {"sphere cap of the cylinder's radius", step::Sphere{{0.005, 0, 2}, 1.005}, z,
         SeamRing{false, {0.005, 0, 2}, {0, 0, 1}, 0, 1}},
        {"sphere of another radius", step::Sphere{{0, 0, 2}, 1.02}, z, std::nullopt},
        {"elbow: cylinder along the spine", step::Torus{{0, 0, 0}, {0, 1, 0}, 3, 1}, step::Cylinder{{3, 0, 0}, {0, 0, 1}, 1},
         SeamRing{false, {0, 0, 0}, {0, 0, 1}, 0, 0}},
        {"elbow off the spine", step::Torus{{0, 0, 0}, {0, 1, 0}, 3.1, 1}, step::Cylinder{{3, 0, 0}, {0, 0, 1}, 1},
         std::nullopt},
        {"round the outer equator", step::Torus{{0, 0, 1}, {0, 0, 1}, 0.7, 0.3}, z, SeamRing{false, {0, 0, 1}, {0, 0, 1}, 0, 1}},
        {"round the inner equator", step::Torus{{0, 0, 1}, {0, 0, 1}, 1.3, 0.3}, z, SeamRing{false, {0, 0, 1}, {0, 0, 1}, 0, 1}},
        {"axes at a slant", step::Torus{{0, 0, 0}, step::normalized({0, 0.1, 1}), 0.7, 0.3}, z, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qel::facet::tangent_continuation(c.blend, c.cylinder, kTol), c.want) << c.what;
    EXPECT_FALSE(qel::facet::tangent_continuation(step::Sphere{{0, 0, 0}, 1}, step::Plane{{0, 0, 0}, {0, 0, 1}}, kTol));
}

TEST(SeamRingsTest, TorusOnPlane) {
    const step::Plane floor{{5, 5, 0}, {0, 0, 1}};
    const auto ring = qel::facet::torus_plane_ring(step::Torus{{1, 2, 0.305}, {0, 0, 1}, 2, 0.3}, floor, kTol);
    ASSERT_TRUE(ring);
    EXPECT_EQ(*ring, (SeamRing{true, {1, 2, 0}, {0, 0, 1}, 2, 1}));
    EXPECT_FALSE(qel::facet::torus_plane_ring(step::Torus{{1, 2, 0.3}, {0, 0, 1}, 0.3, 0.3}, floor, kTol));
    EXPECT_FALSE(qel::facet::torus_plane_ring(step::Torus{{1, 2, 0.4}, {0, 0, 1}, 2, 0.3}, floor, kTol));
    EXPECT_TRUE(qel::facet::on_ring(*ring, {3, 2, 0.0002}, 0.0003));
    EXPECT_FALSE(qel::facet::on_ring(*ring, {3, 2, 0.001}, 0.0003));
    EXPECT_DOUBLE_EQ(qel::facet::ring_deviation(*ring, {3.5, 2, 4}), 0.5);
}

TEST(SeamRingsTest, BlendNodesTakeTheNearestRowOfFour) {
    // The cylinder's rows at z = -2, -1, 0 run round all 16 nodes of face 1 and
    // 2; a row of three or fewer nodes does not count.
    Polyhedron p = qel::test::dome_solid(16, 4, 8, false);
    const auto ring = qel::facet::blend_nodes(p, p.faces[0]->loops, 1);
    ASSERT_TRUE(ring);
    EXPECT_EQ(*ring, (SeamRing{false, {0, 0, 0}, {0, 0, 1}, 0, 1}));
    Polyhedron narrow = qel::test::dome_solid(16, 4, 2, false);  // face 1 spans three nodes
    EXPECT_FALSE(qel::facet::blend_nodes(narrow, narrow.faces[0]->loops, 1));
    EXPECT_FALSE(qel::facet::blend_nodes(p, p.faces[0]->loops, 0));  // not a cylinder
}

TEST(SeamRingsTest, SplitEdgesAtMeshNodesOnThePlane) {
    Polyhedron p = qel::test::dome_solid(16, 4, 8, false);
    // One straight edge of face 1 from z = -2 to z = 0 through the node at z = -1.
    const auto loop = p.faces[1]->loops[0];
    const Id long_edge = qel::facet::edge_between(p, 0, 2 * 16).edge;
    auto& f = qel::facet::face_mut(p, 1);
    f.loops[0].clear();
    f.loops[0].push_back({static_cast<std::uint32_t>(long_edge), true});
    f.loops[0].insert(f.loops[0].end(), loop.begin(), loop.end());
    const std::size_t uses = p.faces[1]->loops[0].size();
    qel::facet::split_edges_at_point(p, 1, {0, 0, -1}, {0, 0, 1});
    EXPECT_EQ(p.faces[1]->loops[0].size(), uses + 1);
    const auto nodes = qel::facet::face_nodes(p, 1);
    EXPECT_EQ((std::vector<Id>{nodes[0], nodes[1]}), (std::vector<Id>{0, 16}));
    const auto& second = p.faces[1]->loops[0][1];
    EXPECT_EQ(step::use_end(p.edges[second.edge], second), 32u);
    // A plane through an end node splits nothing.
    qel::facet::split_edges_at_point(p, 1, {0, 0, 0}, {0, 0, 1});
    EXPECT_EQ(p.faces[1]->loops[0].size(), uses + 1);
}

std::vector<Id> sorted_nodes(const Polyhedron& p, Id f) {
    std::vector<Id> v = qel::facet::face_nodes(p, f);
    std::sort(v.begin(), v.end());
    return v;
}

TEST(BlendSeamTest, DomeOnItsCylinder) {
    // The border already on the equator: nothing to move.
    Polyhedron on = qel::test::dome_solid(64, 16, 20, false);
    EXPECT_EQ(qel::facet::rebuild_blend_seam(on, 0, 1, kTol), qel::facet::BlendSeamOutcome{std::uint64_t{0}});

    // Face 1 holds the first sphere row over 20 cells: those 40 triangles go to
    // the sphere and the border runs along the equator again.
    Polyhedron p = qel::test::dome_solid(64, 16, 20, true);
    const std::string out = traced_seams(p);
    EXPECT_TRUE(has_line(out, "seam 0|1: Ok(40)")) << out;
    EXPECT_TRUE(has_line(out, "seam 0|2: Ok(0)")) << out;
    for (Id f : {0, 1, 2}) {
        EXPECT_EQ(p.tris[f], on.tris[f]) << f;
        EXPECT_EQ(sorted_nodes(p, f), sorted_nodes(on, f)) << f;
        EXPECT_FALSE(qel::facet::check_face_loops(p, f)) << f;
    }
    EXPECT_EQ(qel::facet::bad_edges(p.faces).size(), qel::facet::bad_edges(on.faces).size());
}

TEST(BlendSeamTest, ElbowBetweenTwoCylinders) {
    // 48 nodes round, 24 cells along the bend; the first cylinder's face 1 holds
    // the torus cells of the first station over 20 of the 48 cells round.
    Polyhedron p = qel::test::elbow_solid(48, 24, 20, true);
    const Polyhedron want = qel::test::elbow_solid(48, 24, 20, false);
    const std::string out = traced_seams(p);
    for (const char* line : {"seam 0|1: Ok(40)", "seam 0|2: Ok(0)", "seam 0|3: Ok(0)", "seam 0|4: Ok(0)"})
        EXPECT_TRUE(has_line(out, line)) << line << "\n" << out;
    for (Id f : {0, 1, 2, 3, 4}) {
        EXPECT_EQ(p.tris[f], want.tris[f]) << f;
        EXPECT_EQ(sorted_nodes(p, f), sorted_nodes(want, f)) << f;
        EXPECT_FALSE(qel::facet::check_face_loops(p, f)) << f;
    }
    EXPECT_EQ(qel::facet::bad_edges(p.faces).size(), qel::facet::bad_edges(want.faces).size());
    EXPECT_EQ(p.journal, nullptr);
}

TEST(BlendSeamTest, TorusRestingOnAPlane) {
    // The plane holds 6 cells of the torus's first row: they go back to the
    // torus and the border runs along the contact circle again.
    Polyhedron p = qel::test::torus_on_plane_solid(true);
    const Polyhedron want = qel::test::torus_on_plane_solid(false);
    const std::string out = traced_seams(p);
    EXPECT_TRUE(has_line(out, "seam 0|1: Ok(12)")) << out;
    for (Id f : {0, 1}) {
        EXPECT_EQ(p.tris[f], want.tris[f]) << f;
        EXPECT_EQ(sorted_nodes(p, f), sorted_nodes(want, f)) << f;
        EXPECT_FALSE(qel::facet::check_face_loops(p, f)) << f;
    }
    // Only plane triangles within three corner steps of the torus's count.
    const auto near = qel::facet::near_triangles(want, 0, 1);
    EXPECT_EQ(near.size(), 3u * 2 * 12);  // of five rows
    EXPECT_EQ(want.tris[1].size(), 5u * 2 * 12);
}

// Each refusal of the rebuild, provoked on a dome or an elbow; the model is
// left exactly as it was.
TEST(BlendSeamTest, RefusalsLeaveTheModelAsItWas) {
    struct Case {
        const char* want;
        Polyhedron (*make)();
        Id blend, neighbour;
    };
    const Case cases[] = {
        {"gone", [] {
             Polyhedron p = qel::test::dome_solid(16, 4, 8, true);
             qel::facet::remove_face(p, 0);
             return p;
         }, 0, 1},
        {"not tangent", [] { return qel::test::dome_solid(16, 4, 8, true, 1.05); }, 0, 1},
        {"no end ring", [] {
             Polyhedron p = qel::test::dome_solid(16, 4, 2, true);
             p.faces[0]->surface = qel::test::flat_field(-1, -1, 2, 0.5);
             return p;
         }, 0, 1},
        {"ring", [] {  // a torus round the cylinder's equator, with two loops
             Polyhedron p = qel::test::elbow_solid(16, 4, 8, true);
             p.faces[0]->surface = step::Torus{{3, 0, 0}, {0, 1, 0}, 0.7, 0.3};
             return p;
         }, 0, 1},
        {"border on several loops", [] {  // no common edge at all
             Polyhedron p = qel::test::dome_solid(16, 4, 8, true);
             qel::facet::add_face(p, step::Face{p.faces[1]->surface, {}, {}}, {});
             return p;
         }, 0, 3},
        {"blend on both sides", [] {  // the ring plane at z = 0.5 cuts the cap
             Polyhedron p = qel::test::dome_solid(64, 16, 20, true);
             p.faces[0]->surface = step::Sphere{{0, 0, 0.5}, 1};
             return p;
         }, 0, 1},
        {"off the other surface", [] {  // the band's upper nodes pushed off the sphere
             Polyhedron p = qel::test::dome_solid(64, 16, 20, true);
             for (unsigned i = 1; i < 20; ++i) p.vertices[3 * 64 + i] = step::scale(p.vertices[3 * 64 + i], 1.05);
             return p;
         }, 0, 1},
        {"arcs", [] {  // one curved edge on the border, its nodes off the ring
             Polyhedron p = qel::test::dome_solid(64, 16, 20, true);
             const Id e = qel::facet::edge_between(p, 3 * 64 + 5, 3 * 64 + 6).edge;
             p.edges[e].curve = step::Arc{{0, 0, 0.1}, {0, 0, 1}, 1, {1, 0, 0}, 0.1};
             return p;
         }, 0, 1},
        {"border in pieces", [] { return qel::test::dome_solid(64, 16, 64, true); }, 0, 1},
        {"cylinder border runs otherwise", [] {  // face 1's loop turned round
             Polyhedron p = qel::test::dome_solid(64, 16, 20, true);
             p.faces[1]->loops[0] = qel::facet::reversed_loop(p.faces[1]->loops[0]);
             return p;
         }, 0, 1},
        {"border ends off the seam", [] {  // the ring plane 0.005 above the equator's nodes
             Polyhedron p = qel::test::dome_solid(64, 16, 20, true);
             p.faces[0]->surface = step::Sphere{{0, 0, 0.005}, 1};
             return p;
         }, 0, 1},
    };
    const qel::test::JournalCheck check;
    for (const auto& c : cases) {
        Polyhedron p = c.make();
        const Polyhedron before = qel::facet::clone_polyhedron(p);
        qel::facet::begin(p);
        EXPECT_EQ(refusal(qel::facet::rebuild_blend_seam(p, c.blend, c.neighbour, kTol)), c.want);
        qel::facet::rollback(p);
        std::string what;
        EXPECT_TRUE(qel::test::same_solid(p, before, &what)) << c.want << ": " << what;
    }
}

TEST(TangentSeamsTest, WhichFacesAreBlends) {
    // A dome whose cap is a height field: a blend only when it is a corner patch.
    Polyhedron p = qel::test::dome_solid(16, 4, 8, false);
    p.faces[0]->surface = qel::test::flat_field(-1, -1, 2, 0.5);
    EXPECT_EQ(traced_seams(p), "");
    // As a corner patch whose border needs no change: committed, surface kept.
    const step::Surface field = p.faces[0]->surface;
    const std::string out = traced_seams(p, {0});
    EXPECT_TRUE(has_line(out, "seam 0|1: Ok(0)")) << out;
    EXPECT_EQ(p.faces[0]->surface, field);
    // The neighbours of a torus: cylinders and planes; of anything else only cylinders.
    Polyhedron elbow = qel::test::elbow_solid(16, 4, 8, false);
    elbow.faces[3]->surface = step::Plane{{0, 3, 0}, {1, 0, 0}};
    const auto incidence = qel::facet::edge_faces(elbow.faces);
    const auto distinct = [](std::vector<Id> v) {
        std::sort(v.begin(), v.end());
        v.erase(std::unique(v.begin(), v.end()), v.end());
        return v;
    };
    EXPECT_EQ(distinct(qel::facet::seam_neighbours(0, true, incidence, elbow.faces)), (std::vector<Id>{1, 2, 3, 4}));
    EXPECT_EQ(distinct(qel::facet::seam_neighbours(0, false, incidence, elbow.faces)), (std::vector<Id>{1, 2, 4}));
    elbow.faces[0]->surface = step::Sphere{{0, 0, 0}, 3};
    const std::string sphere_out = traced_seams(elbow);
    EXPECT_FALSE(has_line(sphere_out, "seam 0|3: Err(\"not tangent\")")) << sphere_out;
    EXPECT_TRUE(has_line(sphere_out, "seam 0|1: Err(\"not tangent\")")) << sphere_out;
}

TEST(TangentSeamsTest, RefusedCornerSeamGivesBackItsTriangles) {
    // The corner patch takes the band back, but no height field carries the
    // hemisphere over its mean plane: the whole seam is undone.
    const qel::test::JournalCheck check;
    Polyhedron p = qel::test::dome_solid(64, 16, 20, true);
    p.faces[0]->surface = qel::test::flat_field(-1, -1, 2, 0.5);
    const Polyhedron before = qel::facet::clone_polyhedron(p);
    const std::string out = traced_seams(p, {0});
    EXPECT_NE(out.find("seam 0|1: Err("), std::string::npos) << out;
    std::string what;
    EXPECT_TRUE(qel::test::same_solid(p, before, &what)) << what;
}

}  // namespace

}  // namespace facet_passes_tangent_seams_test
