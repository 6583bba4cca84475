// The thread operations through the C interface on a part without a thread:
// they answer "no thread" in their own ways and change none of the outputs.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core_api.hpp"
#include "stl_builders.hpp"

namespace {

using qel::test::core;

struct ThreadApi {
    std::int32_t (*thread_info)(std::uint32_t);
    std::int32_t (*thread_norm)(std::uint32_t, std::uint32_t, double, double);
    std::int32_t (*rethread)(std::uint32_t);
    const double* (*nbs_ptr)();
    std::int32_t (*element)(std::uint32_t);
    std::uint32_t (*moves_len)();
    const std::uint8_t* (*why_ptr)();
    std::uint32_t (*why_len)();
};

const ThreadApi& api() {
    static const ThreadApi a = [] {
        auto& lib = qel::test::host();
        return ThreadApi{lib.fn<std::int32_t(std::uint32_t)>("thread_info"),
                         lib.fn<std::int32_t(std::uint32_t, std::uint32_t, double, double)>("thread_norm"),
                         lib.fn<std::int32_t(std::uint32_t)>("rethread"),
                         lib.fn<const double*()>("nbs_ptr"),
                         lib.fn<std::int32_t(std::uint32_t)>("element"),
                         lib.fn<std::uint32_t()>("moves_len"),
                         lib.fn<const std::uint8_t*()>("why_ptr"),
                         lib.fn<std::uint32_t()>("why_len")};
    }();
    return a;
}

std::string why() { return {reinterpret_cast<const char*>(api().why_ptr()), api().why_len()}; }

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
