/*
 * Checks that the library's getters can be looked up by name and that they report an empty session
 * before anything is loaded. The names are grouped in tables by return type; the first test only
 * resolves them, while the second calls each one through the type of its table. The second test
 * depends on a fresh process and skips itself otherwise.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "core_api.hpp"
#include "host_library.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace capi_getters_test {

namespace {

using qel::test::host;

// A name must stand in the table that fits its return type, because the type used for the call
// comes from the table and not from the library.
const char* const pointer_getters[] = {
    "bore_ptr",  "nbs_ptr",   "check_ptr",   "dev_ptr",    "ext_ptr",      "ext_pts_ptr",   "face_ids_ptr",
    "line_of_ptr", "line_seg_ptr", "moves_idx", "moves_pos", "normals",    "positions",     "sel_ptr",
    "step_ptr",  "threads_ptr", "tidy_info_ptr", "tidy_tris_ptr", "tri_kinds_ptr", "why_ptr",
};
const char* const length_getters[] = {"check_len", "ext_len",   "line_seg_len", "moves_len", "sel_len",
                                      "step_len",  "threads_count", "tidy_tris_len", "tri_count", "undo_len",
                                      "why_len"};
const char* const int_getters[] = {"error_code", "grown", "line_cut"};
const char* const real_getters[] = {"moved", "tol"};

TEST(Getters, EveryGetterIsExported) {
    for (const char* name : pointer_getters) EXPECT_NE(host().symbol(name), nullptr) << name;
    for (const char* name : length_getters) EXPECT_NE(host().symbol(name), nullptr) << name;
    for (const char* name : int_getters) EXPECT_NE(host().symbol(name), nullptr) << name;
    for (const char* name : real_getters) EXPECT_NE(host().symbol(name), nullptr) << name;
    // These stay out of the tables because they take arguments or, like bounds and stats, return
    // fixed-size arrays that are checked element by element below.
    for (const char* name : {"bounds", "stats", "alloc", "parse", "select", "set_bodies"})
        EXPECT_NE(host().symbol(name), nullptr) << name;
    // nbs_ptr is the same function as bore_ptr.
    EXPECT_EQ(host().symbol("nbs_ptr"), host().symbol("bore_ptr"));
}

// The triangle count alone would miss an earlier load that failed, as that leaves no mesh; the
// error code is tested for this reason.
TEST(Getters, BeforeAnyLoadEverythingIsEmpty) {
    // ctest runs every test in a process of its own; run together, an earlier test
    // may already have loaded a mesh.
    if (qel::test::core().tri_count() != 0 || qel::test::core().error_code() != 0)
        GTEST_SKIP() << "the library was used earlier in this process";
    // Pointers must be non-null even while the matching length is 0. Only the address is compared,
    // so the element type does not matter here.
    for (const char* name : pointer_getters) EXPECT_NE(host().fn<const void*()>(name)(), nullptr) << name;
    for (const char* name : length_getters) EXPECT_EQ(host().fn<std::uint32_t()>(name)(), 0u) << name;
    for (const char* name : int_getters) EXPECT_EQ(host().fn<std::int32_t()>(name)(), 0) << name;
    for (const char* name : real_getters) EXPECT_EQ(host().fn<double()>(name)(), 0.0) << name;
    const float* bounds = host().fn<const float*()>("bounds")();
    ASSERT_NE(bounds, nullptr);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(bounds[k], 0.0f);
    const std::uint32_t* stats = host().fn<const std::uint32_t*()>("stats")();
    ASSERT_NE(stats, nullptr);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(stats[k], 0u);
}

}  // namespace

}  // namespace capi_getters_test
