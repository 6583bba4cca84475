#include "qel/core/large_arrays.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "resident_pages.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace step_large_arrays_test {

namespace {

std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

using qel::test::resident_pages;

#if defined(__linux__)
// The VmFlags line of the mapping that holds p, from /proc/self/smaps.
std::string vm_flags_at(const void* p) {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t lo = 0, hi = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> lo >> dash >> hi && dash == '-') {
            inside = lo <= address(p) && address(p) < hi;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line;
        }
    }
    return {};
}
#endif

TEST(LargeArrays, LargeAllocationsTakeWholeAlignedAdvisedBlocks) {
    struct Case {
        std::size_t bytes;
        bool large;
    };
    const Case cases[] = {
        {0, false},
        {qel::large_array_bytes - 1, false},
        {qel::large_array_bytes, true},
        {qel::large_array_bytes + 1, true},
        {qel::huge_block_bytes + 1, true},  // rounds up to two whole blocks
        {5 * qel::huge_block_bytes, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        void* p = qel::allocate_large(c.bytes);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(address(p) % alignof(std::max_align_t), 0u);
        // Every byte asked for is usable, and the first and last keep what was written.
        auto* bytes = static_cast<unsigned char*>(p);
        if (c.bytes > 0) {
            bytes[0] = 0x5A;
            bytes[c.bytes - 1] = 0xA5;
            EXPECT_EQ(bytes[0], 0x5A);
            EXPECT_EQ(bytes[c.bytes - 1], 0xA5);
        }
#if defined(__linux__)
        if (c.large) {
            EXPECT_EQ(address(p) % qel::huge_block_bytes, 0u);
            // The whole blocks, the last one included, are marked for huge pages.
            const std::size_t whole = (c.bytes + qel::huge_block_bytes - 1) / qel::huge_block_bytes;
            const std::string flags = vm_flags_at(bytes + whole * qel::huge_block_bytes - 1);
            EXPECT_NE(flags.find(" hg"), std::string::npos) << flags;
        }
#endif
        qel::release_large(p);
    }
}

TEST(LargeArrays, ElementCountsBeyondTheAddressSpaceAreRefused) {
    // n * sizeof(T) would wrap to a small size; each typed entry point refuses instead.
    constexpr std::size_t too_many = static_cast<std::size_t>(-1) / sizeof(std::uint64_t) + 1;
    EXPECT_THROW((void)qel::allocate_large<std::uint64_t>(too_many), std::bad_array_new_length);
    EXPECT_THROW((void)qel::large_allocator<std::uint64_t>().allocate(too_many), std::bad_array_new_length);
    EXPECT_THROW((void)qel::make_large_buffer<std::uint64_t>(too_many), std::bad_array_new_length);
}

TEST(LargeArrays, GrowthKeepsContents) {
    // A vector that grows from the heap into whole blocks keeps every element.
    qel::large_array<std::uint64_t> grown;
    const std::size_t n = 3 * qel::huge_block_bytes / sizeof(std::uint64_t) + 7;
    for (std::uint64_t i = 0; i < n; ++i) grown.push_back(i * i);
#if defined(__linux__)
    EXPECT_EQ(address(grown.data()) % qel::huge_block_bytes, 0u);
#endif
    qel::reserve_large(grown, 2 * n);
    ASSERT_EQ(grown.size(), n);
    for (std::uint64_t i = 0; i < n; ++i) ASSERT_EQ(grown[i], i * i) << i;

    // A plain vector reserved large keeps its elements too, and large_vector fills.
    std::vector<std::uint32_t> plain(1000);
    std::iota(plain.begin(), plain.end(), 1u);
    qel::reserve_large(plain, 4 * qel::huge_block_bytes);
    ASSERT_EQ(plain.size(), 1000u);
    EXPECT_EQ(plain.front(), 1u);
    EXPECT_EQ(plain.back(), 1000u);
    const std::vector<std::uint16_t> filled = qel::large_vector<std::uint16_t>(qel::huge_block_bytes, 7);
    EXPECT_EQ(std::count(filled.begin(), filled.end(), 7), static_cast<std::ptrdiff_t>(filled.size()));

    // Prefaulting changes no byte of the range.
    qel::large_buffer<std::uint32_t> buffer = qel::make_large_buffer<std::uint32_t>(qel::huge_block_bytes);
    std::iota(buffer.get(), buffer.get() + qel::huge_block_bytes / 2, 0u);
    qel::prefault_pages(buffer.get(), qel::huge_block_bytes * sizeof(std::uint32_t));
    for (std::uint32_t i = 0; i < qel::huge_block_bytes / 2; i += 4099) ASSERT_EQ(buffer[i], i);
}

}  // namespace

TEST(LargeArrays, ReturnedArraysLeaveTheResidentSetWhenFreedOnAWorker) {
    // Small and large, with the edge of the rule, the arrays hold what is written.
    for (const std::size_t n : {std::size_t{0}, qel::large_array_bytes - 1, qel::large_array_bytes}) {
        qel::returned_array<unsigned char> a(n, 0x5A);
        EXPECT_EQ(std::count(a.begin(), a.end(), 0x5A), static_cast<std::ptrdiff_t>(n));
    }
    EXPECT_THROW((void)qel::returned_allocator<std::uint64_t>().allocate(static_cast<std::size_t>(-1) / 8 + 1),
                 std::bad_array_new_length);
#if defined(__SANITIZE_ADDRESS__) || !defined(__GLIBC__) || !defined(__linux__)
    GTEST_SKIP() << "resident pages are followed for the C library's own allocator on Linux";
#else
    // On a worker, after a large block has been freed (which lifts the C
    // library's threshold for mapping blocks of their own) and below a block that
    // stays, an ordinary 16 MB block would stay with the thread's arena when freed.
    long before = 0, after = 0;
    std::thread worker([&] {
        volatile char* big = static_cast<char*>(std::malloc(std::size_t{24} << 20));
        ASSERT_NE(big, nullptr);
        big[0] = 1;
        std::free(const_cast<char*>(big));
        auto* array = new qel::returned_array<char>(std::size_t{16} << 20, 1);
        void* stays = std::malloc(64);
        before = resident_pages();
        delete array;
        after = resident_pages();
        std::free(stays);
    });
    worker.join();
    EXPECT_LT(after, before - static_cast<long>((12 << 20) / sysconf(_SC_PAGESIZE)))
        << "before " << before << ", after " << after;
#endif
}

}  // namespace step_large_arrays_test
