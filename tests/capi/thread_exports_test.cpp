// The thread operations through the C interface on a part without a thread:
// they answer "no thread" in their own ways and change none of the outputs.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core_api.hpp"
#include "stl_builders.hpp"
#include "thread_api.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace capi_thread_exports_test {

namespace {

using qel::test::core;

const qel::test::ThreadApi& api() { return qel::test::thread_api(); }
std::string why() { return api().why(); }

TEST(ThreadExports, PlaneFacesBelongToNoThread) {
    ASSERT_GT(core().load(qel::test::binary_stl(qel::test::grid_box_triangles(2, 3), "box")), 0);
    EXPECT_EQ(api().thread_info(0), -1);  // no model yet
    EXPECT_EQ(api().thread_norm(0, 0, 8.0, 1.25), -1);
    EXPECT_EQ(api().rethread(0), -1);
    ASSERT_GT(core().convert(0.05, 1.0, 0x3F), 0);
    const std::string step = core().step_text();
    const std::uint32_t history = core().undo_len(), moves = api().moves_len();
    const std::string reason = why();
    const std::int32_t faces = api().element(0);
    ASSERT_GT(faces, 0);
    const std::vector<double> listed(api().nbs_ptr(), api().nbs_ptr() + 3 * faces);
    EXPECT_EQ(api().thread_info(0), 0);
    EXPECT_EQ(std::vector<double>(api().nbs_ptr(), api().nbs_ptr() + 3 * faces), listed);
    EXPECT_EQ(api().thread_norm(0, 0, 8.0, 1.25), -1);
    EXPECT_EQ(api().rethread(0), -1);
    EXPECT_EQ(api().thread_info(core().tri_count() + 5), -1);
    EXPECT_EQ(core().step_text(), step);
    EXPECT_EQ(core().undo_len(), history);
    EXPECT_EQ(api().moves_len(), moves);
    EXPECT_EQ(why(), reason);
}

}  // namespace

}  // namespace capi_thread_exports_test
