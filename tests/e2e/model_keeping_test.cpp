// A failed parse drops the mesh but not the model: the calls that would have to
// install a model without a mesh refuse and keep what the session holds.
#include <gtest/gtest.h>

#include <string>

#include "../capi/core_api.hpp"
#include "stl_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace e2e_model_keeping_test {

namespace {

using qel::test::core;

TEST(ModelKeeping, FailedParseLeavesTheModelInPlace) {
    ASSERT_EQ(core().load(qel::test::binary_stl(qel::test::box_triangles({0, 0, 0}, {3, 4, 5}))), 12);
    ASSERT_EQ(core().convert(0.05, 1.0, 0x2F), 6);
    const std::string text = core().step_text();

    ASSERT_EQ(core().load(std::string_view("solid x\nfacet normal 0 0 1\nouter loop\nvertex 1 2\n")), -1);
    EXPECT_EQ(core().error_code(), 3);
    EXPECT_EQ(core().tri_count(), 0u);

    EXPECT_EQ(core().convert(0.05, 1.0, 0x2F), -1);
    EXPECT_EQ(core().undo(), -1);
    EXPECT_EQ(core().undo_len(), 0u);
    EXPECT_EQ(core().step_text(), text);
    EXPECT_EQ(core().stats()[5], 6u);
    // The model is still there to be written.
    EXPECT_EQ(core().step_for(nullptr, 0, 0), 6);

    // A new mesh replaces it, and a conversion works as before.
    ASSERT_EQ(core().load(qel::test::binary_stl(qel::test::box_triangles({0, 0, 0}, {1, 1, 1}))), 12);
    EXPECT_EQ(core().step_for(nullptr, 0, 0), -1);
    EXPECT_EQ(core().convert(0.05, 1.0, 0x2F), 6);
}

}  // namespace

}  // namespace e2e_model_keeping_test
