// The undo history and the commit step below the C interface: snapshots are
// pushed directly, as the model-changing edits will push them.
#include <gtest/gtest.h>

#include <string>

#include "commit.hpp"
#include "dovrakin_core.h"
#include "state.hpp"
#include "stl_builders.hpp"
#include "undo.hpp"

namespace {

using dovrakin::state;

void load_box(float size) {
    const auto bytes = qel::test::binary_stl(qel::test::box_triangles({0, 0, 0}, {size, size, size}), "box");
    ASSERT_EQ(parse(bytes.data(), static_cast<std::uint32_t>(bytes.size())), 12);
}

void fail_parse() {
    const std::string text = "nothing";
    ASSERT_EQ(parse(reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<std::uint32_t>(text.size())), -1);
}

dovrakin::UndoSnapshot snapshot_with_tol(double tol_mm) {
    dovrakin::UndoSnapshot s = dovrakin::clone_model(*state().model);
    s.tol_mm = tol_mm;
    return s;
}

TEST(Undo, StepsBackToTheSnapshotAndItsTolerance) {
    load_box(2);
    ASSERT_EQ(convert(0.05, 1.0, 0x2F), 6);
    dovrakin::push_undo(state(), snapshot_with_tol(0.25));
    ASSERT_EQ(undo_len(), 1u);
    state().stats = {};
    EXPECT_EQ(undo(), 6);
    EXPECT_EQ(undo_len(), 0u);
    EXPECT_DOUBLE_EQ(tol(), 0.25);
    EXPECT_DOUBLE_EQ(state().model->tol_mm, 0.25);
    EXPECT_EQ(stats()[5], 6u);  // the commit step refreshed the outputs
    EXPECT_EQ(undo(), -1);
}

TEST(Undo, HistoryKeepsTheLatestThirty) {
    load_box(2);
    ASSERT_EQ(convert(0.05, 1.0, 0x2F), 6);
    for (int i = 1; i <= 31; ++i) dovrakin::push_undo(state(), snapshot_with_tol(i));
    ASSERT_EQ(undo_len(), 30u);
    ASSERT_EQ(state().undo_mesh.size(), 30u);
    for (int i = 31; i >= 2; --i) {
        ASSERT_EQ(undo(), 6);
        ASSERT_DOUBLE_EQ(tol(), i);
    }
    EXPECT_EQ(undo(), -1);
}

// Without a mesh a snapshot cannot be installed: undo refuses and pops nothing,
// and the current model stays.
TEST(Undo, WithoutAMeshKeepsHistoryAndModel) {
    load_box(2);
    ASSERT_EQ(convert(0.05, 1.0, 0x2F), 6);
    dovrakin::push_undo(state(), snapshot_with_tol(0.5));
    const std::string text = state().step;
    fail_parse();
    EXPECT_EQ(undo(), -1);
    EXPECT_EQ(undo_len(), 1u);
    ASSERT_TRUE(state().model.has_value());
    EXPECT_EQ(state().step, text);
    EXPECT_DOUBLE_EQ(tol(), 0.05);
}

// The commit step never drops a model it cannot install.
TEST(Commit, WithoutAMeshLeavesSessionAndModel) {
    load_box(2);
    ASSERT_EQ(convert(0.05, 1.0, 0x2F), 6);
    dovrakin::Model other = dovrakin::clone_model(*state().model);
    other.tol_mm = 1;
    fail_parse();
    EXPECT_EQ(dovrakin::install_model(state(), std::move(other)), -1);
    EXPECT_DOUBLE_EQ(other.tol_mm, 1);  // still the caller's
    EXPECT_EQ(other.polyhedron.faces.size(), state().model->polyhedron.faces.size());
    EXPECT_DOUBLE_EQ(state().model->tol_mm, 0.05);
}

}  // namespace
