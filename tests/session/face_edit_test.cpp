// The face-edit frame below the C interface: a fault inside an edit, edits
// without a mesh, refusals, the moved-vertex report and the tolerance ladder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boundary.hpp"
#include "dovrakin_core.h"
#include "face_edit.hpp"
#include "qel/core/fault.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "scoped_env.hpp"
#include "state.hpp"
#include "stl_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace session_face_edit_test {

namespace {

using dovrakin::EditDone;
using dovrakin::EditOutcome;
using dovrakin::Model;
using dovrakin::state;

void load_grid_box() {
    const auto bytes = qel::test::binary_stl(qel::test::grid_box_triangles(2, 3), "box");
    ASSERT_EQ(parse(bytes.data(), static_cast<std::uint32_t>(bytes.size())), 108);
    ASSERT_EQ(convert(0.05, 1.0, 0x2F), 6);
}

std::string why_text() { return {reinterpret_cast<const char*>(why_ptr()), why_len()}; }

// What an edit that fails or is refused must leave as it was.
struct Outputs {
    std::string step;
    std::uint32_t undo = 0;
    double moved = 0;
    double tol = 0;
    std::vector<std::int32_t> moves;
    qel::facet::Points vertices;

    static Outputs now() {
        const auto& s = state();
        return {s.step, ::undo_len(), ::moved(), ::tol(), s.moves_idx, s.model ? s.model->polyhedron.vertices : qel::facet::Points{}};
    }
    void expect_same(const Outputs& o) const {
        EXPECT_EQ(step, o.step);
        EXPECT_EQ(undo, o.undo);
        EXPECT_EQ(moved, o.moved);
        EXPECT_EQ(tol, o.tol);
        EXPECT_EQ(moves, o.moves);
        EXPECT_EQ(vertices, o.vertices);
    }
};

std::int32_t edit(const dovrakin::EditBackend& backend) {
    return dovrakin::guarded(dovrakin::session_lock(),
                             [&]() -> std::int32_t { return dovrakin::run_edit(state(), backend); });
}

// A model vertex at the corner of exactly six model triangles.
qel::facet::Id vertex_of_six(const Model& m) {
    std::vector<int> count(m.polyhedron.vertices.size());
    for (const auto& t : m.polyhedron.triangles)
        for (const auto v : t) ++count[v];
    for (std::size_t v = 0; v < count.size(); ++v)
        if (count[v] == 6) return v;
    ADD_FAILURE() << "no vertex of six triangles";
    return 0;
}

TEST(FaceEditFrame, FaultAfterMovingNodesLeavesTheSessionAsItWas) {
    load_grid_box();
    const Outputs before = Outputs::now();
    const auto faults = [](Model& m) -> EditOutcome {
        for (auto& v : m.polyhedron.vertices) v[2] += 0.5;
        qel::fault("broken on purpose");
    };
    EXPECT_EQ(edit(faults), -2);
    ASSERT_TRUE(state().model);
    Outputs::now().expect_same(before);
    // The session goes on: the next edit works on the same model.
    EXPECT_EQ(force(0, -1), 0);
    EXPECT_EQ(undo_len(), before.undo + 1);
}

TEST(FaceEditFrame, NodeOfSixTrianglesGivesSixMovedCorners) {
    load_grid_box();
    const qel::facet::Id v = vertex_of_six(*state().model);
    const auto moves = [v](Model& m) -> EditOutcome {
        m.polyhedron.vertices[v][0] += 0.001;
        return EditDone{0.01, dovrakin::kept_tol(m), true, std::nullopt};
    };
    ASSERT_EQ(edit(moves), 0);
    ASSERT_EQ(moves_len(), 6u);
    for (std::uint32_t i = 0; i < 6; ++i) {
        const std::int32_t slot = moves_idx()[i];
        const auto& corner = state().positions;
        EXPECT_NEAR(moves_pos()[3 * i], corner[3 * slot] + 0.01, 1e-4);
        EXPECT_NEAR(moves_pos()[3 * i + 1], corner[3 * slot + 1], 1e-4);
    }
    EXPECT_DOUBLE_EQ(moved(), 0.01);
    EXPECT_EQ(undo_len(), 1u);
    // An edit that moves nothing reports no corner.
    ASSERT_EQ(edit([](Model& m2) -> EditOutcome { return EditDone{0, dovrakin::kept_tol(m2), true, std::nullopt}; }), 0);
    EXPECT_EQ(moves_len(), 0u);
}

TEST(FaceEditFrame, EditsWithoutAMeshChangeNothing) {
    load_grid_box();
    const std::string text = "nothing";
    ASSERT_EQ(parse(reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<std::uint32_t>(text.size())), -1);
    ASSERT_TRUE(state().model);
    const Outputs before = Outputs::now();
    EXPECT_EQ(force(0, -1), -1);
    EXPECT_EQ(fix(0), -1);
    EXPECT_EQ(grow(0, -1, 0.5), -1);
    EXPECT_EQ(snap(0, 1), -1);
    EXPECT_EQ(resize(0, 1.0, 0), -1);
    EXPECT_EQ(tangent(0, 1), -1);
    EXPECT_EQ(fit_orig(0), -1);
    ASSERT_TRUE(state().model);
    Outputs::now().expect_same(before);
}

TEST(FaceEditFrame, RefusalsLeaveModelHistoryAndOutputs) {
    load_grid_box();
    ASSERT_EQ(force(0, -1), 0);  // something on the history and in moved / tol
    const std::uint32_t own = face_ids_ptr()[0];
    struct Case {
        const char* name;
        std::int32_t (*call)(std::uint32_t own);
        std::int32_t result;
        const char* why;
    };
    const Case cases[] = {
        {"force below -4", [](std::uint32_t) { return force(0, -5); }, -1, nullptr},
        {"resize a plane", [](std::uint32_t) { return resize(0, 1.0, 1); }, 1, "no bore here"},
        {"bore on a plane", [](std::uint32_t) { return bore(0); }, 0, nullptr},
        {"fix a sound face", [](std::uint32_t) { return fix(0); }, 1, "the face is not suspect"},
        {"tangent to itself", [](std::uint32_t f) { return tangent(0, f); }, 1, "no such face"},
        {"tangent to nothing", [](std::uint32_t) { return tangent(0, 9999); }, 1, "tangent only to a plane"},
        {"refit an exact plane", [](std::uint32_t) { return fit_orig(0); }, 1, "already as close as it gets"},
        {"fix beyond the mesh", [](std::uint32_t) { return fix(5000); }, -1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outputs before = Outputs::now();
        EXPECT_EQ(c.call(own), c.result);
        if (c.why) {
            EXPECT_EQ(why_text(), c.why);
        }
        Outputs::now().expect_same(before);
    }
}

TEST(FaceEditFrame, ToleranceLadderRaisesOnlyUpToItsTop) {
    using V = std::vector<double>;
    EXPECT_EQ(dovrakin::tolerance_rungs(0.06, 0.2), (V{0.06, 0.12}));
    EXPECT_EQ(dovrakin::tolerance_rungs(0.1, 0.2), (V{0.1, 0.2}));
    EXPECT_EQ(dovrakin::tolerance_rungs(0.3, 0.2), (V{0.3}));
    EXPECT_EQ(dovrakin::tolerance_rungs(0.05, 1.0), (V{0.05, 0.1, 0.2, 0.4}));
}

TEST(FaceEditFrame, ForceKeepsTheRungThatSucceeded) {
    load_grid_box();
    state().model->tol_mm = 0.06;
    ASSERT_EQ(force(0, -1), 0);
    EXPECT_DOUBLE_EQ(tol(), 0.06);
    EXPECT_DOUBLE_EQ(state().model->tol_mm, 0.06);
    ASSERT_EQ(undo(), 6);
}

// The top of the grid box with one corner node lifted by 0.012: that node lies
// farther than 0.06 mm from the plane fitted to the top but within 0.12 mm, so
// the force is refused at 0.06 mm and done at 0.12 mm. The box is converted
// without arc seams so that the top keeps every mesh node of its rim as a node
// (with them, its rim is four exact lines and the lifted corner tilts the
// fitted plane with it).
TEST(FaceEditFrame, ForceClimbsTheLadderToTheRungThatSucceeds) {
    {
        const qel::test::ScopedEnv no_arcs("QF_NO_ARC_SEAMS", "1");
        load_grid_box();
    }
    auto& m = *state().model;
    std::uint32_t top_tri = 0;
    for (std::uint32_t t = 0; t < 108; ++t)
        if (normals()[3 * t + 2] > 0.9f) top_tri = t;
    const auto face = face_ids_ptr()[top_tri];
    m.polyhedron.vertices[qel::facet::face_nodes(m.polyhedron, face).front()][2] += 0.012;
    m.tol_mm = 0.06;
    ASSERT_EQ(force(top_tri, -1), 0) << why_text();
    EXPECT_DOUBLE_EQ(tol(), 0.12);
    EXPECT_DOUBLE_EQ(state().model->tol_mm, 0.12);
    EXPECT_LE(moved(), 0.12);
}

// element ranks the four walls around the grid box's top: each lies 2 mm from
// the top's far edge; the id list holds the top itself.
TEST(FaceQueries, ElementRanksTheFacesAround) {
    load_grid_box();
    std::uint32_t top_tri = 0;
    for (std::uint32_t t = 0; t < 108; ++t)
        if (normals()[3 * t + 2] > 0.9f) top_tri = t;
    ASSERT_EQ(element(top_tri), 4);
    ASSERT_EQ(sel_len(), 1u);
    EXPECT_EQ(static_cast<std::uint32_t>(sel_ptr()[0]), face_ids_ptr()[top_tri]);
    for (int i = 0; i < 4; ++i) {
        const double* entry = nbs_ptr() + 3 * i;
        EXPECT_NE(entry[0], face_ids_ptr()[top_tri]);
        EXPECT_EQ(entry[1], 5.0);  // plain planes
        EXPECT_NEAR(entry[2], 2.0, 1e-9);
    }
    EXPECT_EQ(element(5000), -1);
    EXPECT_EQ(undo_len(), 0u);
}

}  // namespace

}  // namespace session_face_edit_test
