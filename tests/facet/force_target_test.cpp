/*
 * Checks the replacement of a face set by one face on a common surface, either that of an existing
 * face or one fitted to the set. force_target settles the surface first and can refuse there; only
 * then does the engine move nodes and rewrite faces, and force_count shows whether it was reached.
 * The caller's edge map has to follow the solid: equal to a freshly built one after success,
 * unchanged after a refusal. A result holds either the largest node move or a text, so forced()
 * decides which of the two may be read.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "force_solids.hpp"
#include "journal_check.hpp"
#include "qel/facet/freeform/force_target.hpp"
#include "qel/facet/pipeline/checkpoint.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/step/step_writer.hpp"
#include "solid_builders.hpp"
#include "step_check.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_force_target_test {

using namespace qel::facet;
using namespace qel::test;
using qel::step::Cylinder;
using qel::step::HeightField;
using qel::step::Helicoid;
using qel::step::Plane;
using qel::step::Vec3;

namespace {

// The heights differ by at most 0.004, so one plane can take all three strips at a tolerance of
// 0.01.
const std::array<double, 4> tilted{1, 1.003, 0.999, 1};
const FaceSet top{sp_strip_a, sp_strip_b, sp_strip_c};

// A removed face leaves an empty slot and the other ids stay valid, so faces.size() would count
// too many.
std::size_t live_faces(const Polyhedron& p) {
    return static_cast<std::size_t>(std::count_if(p.faces.begin(), p.faces.end(), [](const auto& f) { return f.has_value(); }));
}

TEST(ForceTarget, APlaneThroughThreeTiltedStripsMergesThem) {
    const JournalCheck check;
    Polyhedron p = strip_plate(tilted);
    const Polyhedron before = clone_polyhedron(p);
    EdgeFaces map = edge_faces(p.faces);
    const auto count = force_count.load();
    const ForceResult r = force_target(p, top, ForceKind::Plane, 0, 0.01, false, map);
    ASSERT_TRUE(forced(r)) << std::get<std::string>(r);
    EXPECT_EQ(force_count.load(), count + 1);
    // Three strips become one: the eight faces of the plate go down to the new top, the bottom and
    // four sides.
    EXPECT_EQ(live_faces(p), 6u);
    // The rewrite appends the new face, so it is found at the end of the list.
    const auto* plane = std::get_if<Plane>(&p.faces.back()->surface);
    ASSERT_TRUE(plane);
    EXPECT_GT(plane->normal[2], 0.99999);
    // The result is the largest single node move.
    double largest = 0;
    // Nodes keep their ids through the merge, so old and new positions can be compared index by
    // index.
    for (Id v = 0; v < before.vertices.size(); ++v)
        largest = std::max(largest, qel::step::norm(qel::step::sub(p.vertices[v], before.vertices[v])));
    EXPECT_GT(largest, 0.0);
    EXPECT_LT(largest, 0.004);
    EXPECT_DOUBLE_EQ(std::get<double>(r), largest);
    EXPECT_EQ(map, edge_faces(p.faces));
}

TEST(ForceTarget, RefusalsBeforeTheEngineChangeNothing) {
    const JournalCheck check;
    Polyhedron p = strip_plate(tilted);
    // One altered solid serves all the cases: an empty slot at sp_right, a curved face at sp_back
    // and a thread at sp_bottom. The copy and the map are taken after these changes, so they show
    // only what the calls do.
    remove_face(p, sp_right);
    face_mut(p, sp_back).surface = Cylinder{{0, 5, 0}, {1, 0, 0}, 4};
    face_mut(p, sp_bottom).surface = Helicoid{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 1.0, {{0, 1}, {0.3, 1.5}}, {0, 1}, {0, 0}};
    const Polyhedron before = clone_polyhedron(p);
    EdgeFaces map = edge_faces(p.faces);
    const EdgeFaces map_before = map;
    struct Case {
        FaceSet faces;
        ForceKind kind;
        Id target;
        const char* text;
    };
    // 99 lies past the end of the face list, while sp_right is in range but empty. Both give the
    // same text, and so does an empty slot inside the set.
    const Case cases[] = {
        {top, ForceKind::Face, 99, "no such face"},
        {top, ForceKind::Face, sp_right, "no such face"},
        {{sp_strip_a}, ForceKind::Face, sp_bottom, "a thread takes no other faces"},
        {{sp_strip_a, sp_right}, ForceKind::Plane, 0, "no such face"},
        {{}, ForceKind::Plane, 0, "no plane"},
        {{sp_strip_a, sp_back}, ForceKind::HeightField, 0, "freeform takes plane facets only"},
        {{sp_strip_a}, ForceKind::HeightField, 0, "no single height field fits"},
        {top, ForceKind::Cylinder, 0, "no fit"},
        {top, ForceKind::Cone, 0, "no fit"},
    };
    const auto count = force_count.load();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ForceResult r = force_target(p, c.faces, c.kind, c.target, 0.01, true, map);
        ASSERT_FALSE(forced(r));
        EXPECT_EQ(std::get<std::string>(r), c.text);
        EXPECT_TRUE(same_solid(p, before));
        EXPECT_EQ(map, map_before);
    }
    EXPECT_EQ(force_count.load(), count);  // none of them reached the engine
}

TEST(ForceTarget, AThreadFaceIsATargetOnlyWhereTheThreadAllowsIt) {
    Polyhedron p = strip_plate(tilted);
    face_mut(p, sp_bottom).surface = Helicoid{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 1.0, {{0, 1}, {0.3, 1.5}}, {0, 1}, {0, 0}};
    EdgeFaces map = edge_faces(p.faces);
    // This flag outlives the test, and the refusal of a thread target above needs it to be false.
    // It is put back right after the call, before a check could leave the test.
    thread_target_allowed = true;
    const auto count = force_count.load();
    const ForceResult r = force_target(p, {sp_strip_a}, ForceKind::Face, sp_bottom, 0.01, true, map);
    thread_target_allowed = false;
    EXPECT_EQ(force_count.load(), count + 1);  // the engine ran, whatever it decided
    // Success is allowed here too, and reading the text of a forced result would throw.
    if (!forced(r)) {
        EXPECT_NE(std::get<std::string>(r), "a thread takes no other faces");
    }
}

TEST(ForceTarget, RetryReportsTheFirstAttemptsText) {
    const JournalCheck check;
    Polyhedron p = strip_plate(tilted);
    const Polyhedron before = clone_polyhedron(p);
    EdgeFaces map = edge_faces(p.faces);
    // Strip A onto the front side: its facets stand across that plane.
    const ForceResult first = force_target(p, {sp_strip_a}, ForceKind::Face, sp_front, 0.01, true, map);
    // The refused first call left the solid and the map as they were, so the retry starts from the
    // same state and can be compared with it.
    const ForceResult r = force_retry(p, {sp_strip_a}, ForceKind::Face, sp_front, 0.01, map);
    ASSERT_FALSE(forced(r));
    ASSERT_FALSE(forced(first));
    EXPECT_EQ(std::get<std::string>(r), std::get<std::string>(first));
    EXPECT_TRUE(same_solid(p, before));
    // force_faces builds its own map and merges like force_retry.
    const ForceResult merged = force_faces(p, top, ForceKind::Plane, 0, 0.01);
    EXPECT_TRUE(forced(merged));
}

TEST(ForceTarget, ABumpBecomesOneHeightFieldFaceAndAClosedSolid) {
    const BumpMesh mesh = bump_box(0.8, 0.8, 0.05, 16);
    Polyhedron p = bump_polyhedron(mesh, 0.001);
    const FaceSet bump = top_faces(p);
    EdgeFaces map = edge_faces(p.faces);
    // The fit meets the vertices within tol, the engine wants them within tol / 4
    // of the field: at this tolerance the chosen grid is close enough.
    const ForceResult r = force_target(p, bump, ForceKind::HeightField, 0, 0.002, false, map);
    ASSERT_TRUE(forced(r)) << std::get<std::string>(r);
    ASSERT_TRUE(std::holds_alternative<HeightField>(p.faces.back()->surface));
    // The bump's many facets are now a single face; with the bottom and the four sides that makes
    // six.
    EXPECT_EQ(live_faces(p), 6u);
    EXPECT_TRUE(bad_edges(p.faces).empty());
    // The checks above need no reader, so they still count when the rest is skipped.
    if (!step_check_available()) GTEST_SKIP() << "no STEP reader";
    const qel::step::Brep brep{p.vertices, p.edges, copy_face(p)};
    const StepReport report = step_check(qel::step::write_step(brep, "bump", 0.01));
    ASSERT_TRUE(report.read) << report.output;
    EXPECT_TRUE(report.valid) << report.output;
    EXPECT_TRUE(report.closed) << report.output;
    EXPECT_EQ(report.faces, 6);
    // The input mesh gives the reference volume, and the fitted field may change it by at most 0.1
    // percent.
    const double volume = mesh_volume(mesh.vertices, mesh.triangles);
    EXPECT_NEAR(report.volume, volume, 0.001 * volume);
}

}  // namespace

}  // namespace facet_force_target_test
