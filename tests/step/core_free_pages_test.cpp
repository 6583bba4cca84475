#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <unistd.h>
#include <vector>

#include "qel/core/free_pages.hpp"
#include "resident_pages.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace step_core_free_pages_test {

namespace {

using qel::test::resident_pages;

TEST(FreePages, FreedHeapBlocksLeaveTheResidentSet) {
#if defined(__SANITIZE_ADDRESS__) || !defined(__GLIBC__)
    GTEST_SKIP() << "only the C library's own allocator keeps freed pages";
#else
    // 64 MB in blocks small enough to come from the heap, written so their
    // pages are resident, then all but the last freed: the
    // allocator keeps the freed run for reuse until it is asked to give it back.
    constexpr std::size_t block = 4000, count = 16384;
    std::vector<char*> blocks(count);
    for (char*& p : blocks) {
        p = static_cast<char*>(std::malloc(block));
        ASSERT_NE(p, nullptr);
        std::memset(p, 1, block);
    }
    // The last block, carved from the top of the heap after the others, stays.
    for (std::size_t i = 0; i + 1 < count; ++i) std::free(blocks[i]);
    const long before = resident_pages();
    qel::return_free_pages();
    const long after = resident_pages();
    std::free(blocks.back());
    const long page = sysconf(_SC_PAGESIZE);
    EXPECT_LT(after, before - static_cast<long>(32 << 20) / page) << "before " << before << ", after " << after;
#endif
}

TEST(FreePages, HandBackIsSpacedPerThread) {
    // A fresh thread has not handed back yet: its first call does, the call
    // right after it does not. Another fresh thread keeps a clock of its own.
    const auto twice = [] {
        const bool first = qel::return_free_pages_unless_recent();
        const bool second = qel::return_free_pages_unless_recent();
        return first && !second;
    };
    for (int k = 0; k < 2; ++k) {
        bool spaced = false;
        std::thread([&] { spaced = twice(); }).join();
        EXPECT_TRUE(spaced) << "thread " << k;
    }
}

}  // namespace

}  // namespace step_core_free_pages_test
