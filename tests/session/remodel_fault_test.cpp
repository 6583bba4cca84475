// A fault inside recognise or remodel leaves the session as it was before the
// call: the model (not lost), the undo history and every output.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dovrakin_core.h"
#include "state.hpp"
#include "stl_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace session_remodel_fault_test {

namespace {

using dovrakin::state;

TEST(RemodelExports, FaultLeavesModelHistoryAndOutputs) {
    const auto bytes = qel::test::binary_stl(qel::test::grid_box_triangles(2, 3), "box");
    ASSERT_EQ(parse(bytes.data(), static_cast<std::uint32_t>(bytes.size())), 108);
    ASSERT_EQ(convert(0.05, 1.0, 0x2F), 6);
    ASSERT_EQ(force(0, -1), 0);  // something on the history and in moved / tol / moves
    // A face that lists a mesh triangle the model does not have: an internal fault
    // as soon as a backend reads the face's triangles.
    auto& model = *state().model;
    const std::uint32_t face = face_ids_ptr()[0];
    model.polyhedron.tris[face].push_back(model.polyhedron.triangles.size() + 5);
    const auto tris = model.polyhedron.tris;
    const auto vertices = model.polyhedron.vertices;
    const std::string step = state().step;
    const std::uint32_t history = undo_len();
    const double moved_before = moved(), tol_before = tol();
    const std::vector<std::int32_t> moves = state().moves_idx;
    const std::int32_t grown_before = grown();

    struct Case {
        const char* what;
        std::int32_t (*call)();
    };
    const Case cases[] = {
        {"remodel around the face", [] { return remodel(0, 0); }},
        {"remodel of the whole model", [] { return remodel(0, 1); }},
        {"recognise", [] { return recognise(0, 0.05, 1.0, 0x01, 1, 0.1, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.call(), -2);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "index out of range\n");
        ASSERT_TRUE(state().model);
        EXPECT_EQ(state().model->polyhedron.tris, tris);
        EXPECT_EQ(state().model->polyhedron.vertices, vertices);
        EXPECT_EQ(state().step, step);
        EXPECT_EQ(undo_len(), history);
        EXPECT_EQ(moved(), moved_before);
        EXPECT_EQ(tol(), tol_before);
        EXPECT_EQ(state().moves_idx, moves);
        EXPECT_EQ(grown(), grown_before);
    }
}

}  // namespace

}  // namespace session_remodel_fault_test
