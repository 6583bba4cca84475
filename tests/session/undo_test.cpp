// The undo history and the commit step below the C interface: snapshots are
// pushed directly, as the model-changing edits will push them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "commit.hpp"
#include "dovrakin_core.h"
#include "state.hpp"
#include "stl_builders.hpp"
#include "undo.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace session_undo_test {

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
    state().tidy_plan.push_back({{0}, std::nullopt, qel::step::Plane{{0, 0, 0}, {0, 0, 1}}, {}, 0, 0});
    EXPECT_EQ(undo(), 6);
    EXPECT_EQ(undo_len(), 0u);
    EXPECT_TRUE(state().tidy_plan.empty());  // nothing left for tidy_apply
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

// An edit that changed the mesh (an extension) is undone with the mesh: the
// earlier triangle count and triangles, their display lists, the selection and
// the body ids come back. A difference naming a triangle beyond the mesh is a
// fault that changes nothing.
TEST(Undo, RestoresTheMeshAnEditChanged) {
    load_box(2);
    ASSERT_EQ(convert(0.05, 1.0, 0x2F), 6);
    auto& s = state();
    const auto positions = s.positions;
    const auto normals = s.normals;
    dovrakin::TriangleCorners third;
    std::copy_n(positions.begin() + 27, 9, third.begin());
    dovrakin::push_undo(s, snapshot_with_tol(0.05));
    s.undo_mesh.back() = dovrakin::MeshDiff{{{3, third}}, 12, std::vector<std::uint64_t>{1, 2}, {4, 5}};
    // The edit: triangle 3 moved, two triangles added, a new selection and bodies.
    s.positions[27] = 9;
    s.positions.insert(s.positions.end(), positions.begin(), positions.begin() + 18);
    s.normals.resize(3 * 14);
    s.selection = std::vector<std::uint64_t>{13};
    s.bodies = {1};

    EXPECT_EQ(undo(), 6);
    EXPECT_EQ(tri_count(), 12u);
    EXPECT_EQ(s.positions, positions);
    EXPECT_EQ(s.normals, normals);
    EXPECT_EQ(s.selection, (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(s.bodies, (std::vector<std::int32_t>{4, 5}));
    EXPECT_EQ(undo_len(), 0u);
    EXPECT_TRUE(s.undo_mesh.empty());

    dovrakin::push_undo(s, snapshot_with_tol(0.05));
    s.undo_mesh.back() = dovrakin::MeshDiff{{{12, third}}, 12, std::nullopt, {}};
    testing::internal::CaptureStderr();
    EXPECT_EQ(undo(), -2);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.positions, positions);
    EXPECT_EQ(s.selection, (std::vector<std::uint64_t>{1, 2}));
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

}  // namespace session_undo_test
