/*
 * Checks the step that rebuilds refused facets, either as height-field patches or as part of the
 * wall beside them, and the split of a face set into parts joined by edges. The step learns what
 * is left over from `blend_tris`, which holds mesh triangles and not faces, so the tests fill that
 * list and `run_tol` before they call it. It changes the model in place, and the tests judge it by
 * the face slots, the bad edges and the printed trace. One test runs the whole of `stage_b`
 * instead and reads its checkpoint lines from standard error.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "chain_solids.hpp"
#include "force_solids.hpp"
#include "qel/facet/pipeline/stage_b/apply_freeform.hpp"
#include "qel/facet/pipeline/stage_b/stage_b.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "round_solids.hpp"
#include "scoped_env.hpp"
#include "solid_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_stage_b_freeform_test {

using namespace qel::facet;
namespace step = qel::step;

namespace {

// The strip test passes 0.01 to the step instead and uses this value only for `run_tol`.
constexpr double kTol = 0.05;

struct FreeformRun {
    Polyhedron model;
    RecognitionResult result;
    std::string trace;
};

// The bump box whose top faces stage B refused, run through the free-form step.
FreeformRun bump_run(std::uint8_t flags, const char* skip) {
    const qel::test::BumpMesh mesh = qel::test::bump_box(20, 5, 2, 14);
    FreeformRun run{qel::test::bump_polyhedron(mesh, kTol), {}, {}};
    const FaceSet top = qel::test::top_faces(run.model);
    // Faces have to be mapped to their mesh triangles here, because the result records leftovers
    // by triangle id. With an empty list the step has nothing to work on, as in the cube test.
    const std::vector<Id> tris = tris_of_faces(run.model.tris, top);
    run.result.blend_tris.assign(tris.begin(), tris.end());
    run.result.run_tol = kTol;
    // Stands before the call because the step must see the variable while it runs.
    const qel::test::ScopedEnv env("QF_FF_SKIP", skip);
    run.trace = qel::test::traced_stdout([&] { apply_freeform(run.model, {}, kTol, 1.0, flags, run.result); });
    return run;
}

std::size_t kind_count(const Polyhedron& p, step::SurfaceKind kind) {
    std::size_t n = 0;
    // A removed face leaves an empty slot, so `f` is tested before its surface is read. The
    // condition as a whole then adds 0 or 1.
    for (const auto& f : p.faces) n += f && step::kind_of(f->surface) == kind;
    return n;
}

}  // namespace

TEST(StageBFreeform, RefusedBumpBecomesHeightFieldPatches) {
    const FreeformRun run = bump_run(0x2F, nullptr);
    EXPECT_GE(run.result.freeform, 1u);
    EXPECT_GE(kind_count(run.model, step::SurfaceKind::HeightField), 1u);
    EXPECT_TRUE(bad_edges(run.model.faces).empty());
    EXPECT_NE(run.trace.find("freeform patch 0 facets "), std::string::npos) << run.trace;
}

TEST(StageBFreeform, SkipNamesOneWorkItem) {
    struct Case {
        const char* value;
        bool first_skipped;
    };
    // `0` and `+0` both name the first work item, whose trace line must then be missing. `-1`,
    // `x1` and the empty text name no item, so patch 0 is still traced.
    for (const Case& c : {Case{"0", true}, Case{"+0", true}, Case{"-1", false}, Case{"x1", false}, Case{"", false}}) {
        const FreeformRun run = bump_run(0x20, c.value);
        EXPECT_EQ(run.trace.find("freeform patch 0 ") == std::string::npos, c.first_skipped) << c.value;
    }
}

TEST(StageBFreeform, NothingLeftOverNothingChanges) {
    Polyhedron model = qel::test::cube_polyhedron(10.0);
    const std::size_t before = model.faces.size();
    RecognitionResult result;
    apply_freeform(model, {}, kTol, 1.0, 0x2F, result);
    EXPECT_EQ(model.faces.size(), before);
    EXPECT_EQ(result.freeform, 0u);
}

// Stage B on the bump box: the free-form work runs with 0x20, light runs
// included, and not at all without it; the checkpoints run either way.
TEST(StageBFreeform, FreeFormWorkOnlyWithItsFlag) {
    const qel::test::BumpMesh mesh = qel::test::bump_box(20, 5, 2, 14);
    struct Case {
        std::uint8_t flags;
        bool freeform;
    };
    // 0x60 is the free-form bit 0x20 together with the light-run bit 0x40, and 0x0F has neither.
    // The pair 0x60 and 0x40 shows that a light run neither blocks the work nor starts it.
    for (const Case& c : {Case{0x60, true}, Case{0x20, true}, Case{0x0F, false}, Case{0x40, false}}) {
        Polyhedron model = qel::test::bump_polyhedron(mesh, kTol);
        RecognitionResult result;
        testing::internal::CaptureStderr();
        {
            const qel::test::ScopedEnv faces("QF_FACES", "0");
            stage_b(result, model, kTol, 1.0, c.flags);
        }
        const std::string err = testing::internal::GetCapturedStderr();
        // The flags are cast to int because a `std::uint8_t` would be printed as a character.
        EXPECT_EQ(kind_count(model, step::SurfaceKind::HeightField) > 0, c.freeform) << int(c.flags);
        EXPECT_NE(err.find("FACE B: apply_freeform: 0 "), std::string::npos) << int(c.flags);
        EXPECT_NE(err.find("FACE B: absorb_lone_facets: 0 "), std::string::npos) << int(c.flags);
    }
}

// A strip 0.002 high round part of a cylinder wall, thinner than tol: its
// refused faces go back into the wall beside them as a tongue.
TEST(StageBFreeform, AStripThinnerThanTolGoesIntoTheCylinderBesideIt) {
    const qel::test::RevolvedMesh m = qel::test::revolved_mesh({{5, 0}, {5, 1}, {5, 1.002}, {5, 2}}, 96);
    Labels labels = qel::test::row_labels(m, 0, {1, 1, 1}, 2);
    // Row 1 is the strip from z = 1 to 1.002. Four of its 96 sectors leave the wall's label:
    // sectors 0 and 1 become face 3, sectors 2 and 3 become face 4.
    for (unsigned s = 0; s < 4; ++s) qel::test::label_quad(m, labels, 1, s, s < 2 ? 3 : 4);
    const step::Cylinder wall{{0, 0, 0}, {0, 0, 1}, 5};
    const step::Plane strip{{5, 0, 1}, {1, 0, 0}};
    // The surfaces stand in label order, and the labels serve as face ids below: 0 and 2 are the
    // caps, 1 is the wall, 3 and 4 are the strip.
    Polyhedron model = qel::test::labelled_solid(
        m, labels, {qel::test::cap_plane(m, false), wall, qel::test::cap_plane(m, true), strip, strip});
    RecognitionResult result;
    result.run_tol = kTol;
    for (Id f : {3, 4})
        for (Id t : model.tris[f]) result.blend_tris.push_back(t);
    const qel::test::ScopedEnv trace("QF_TRACE", "");
    // The strip's height of 0.002 is a fifth of the 0.01 passed here, which is what makes it thin
    // enough.
    const std::string out = qel::test::traced_stdout([&] { apply_freeform(model, {}, 0.01, 1.0, 0x2F, result); });
    EXPECT_NE(out.find("tongue n=3 "), std::string::npos) << out;
    EXPECT_FALSE(model.faces[3]);
    EXPECT_FALSE(model.faces[4]);
    // New faces are appended, so the rebuilt wall is in the last slot and must still have exactly
    // the old cylinder.
    EXPECT_EQ(model.faces.back()->surface, step::Surface(wall));
}

TEST(StageBFreeform, FacesMeetingOnlyAtACornerAreSeparateParts) {
    // Facets 0 and 2 share the edge 1-2; facet 1 meets facet 0 only at node 0.
    Polyhedron p(Points{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {-1, 0, 0}, {-1, -1, 0}, {2, 0, 0}});
    const step::Plane up{{0, 0, 0}, {0, 0, 1}};
    // Ids follow the order of adding: 0, 1, 2. Facet 0 runs along the shared edge from 1 to 2 and
    // facet 2 from 2 to 1, as neighbours with the same orientation do.
    add_face_from_nodes(p, up, {{0, 1, 2}}, {});
    add_face_from_nodes(p, up, {{0, 3, 4}}, {});
    add_face_from_nodes(p, up, {{1, 5, 2}}, {});
    const EdgeFaces incidence = edge_faces(p.faces);
    EXPECT_EQ(edge_connected_parts(p, {0, 1, 2}, incidence), (std::vector<FaceSet>{{0, 2}, {1}}));
    EXPECT_EQ(edge_connected_parts(p, {0, 2}, incidence), (std::vector<FaceSet>{{0, 2}}));
}

}  // namespace facet_stage_b_freeform_test
