#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <limits>
#include <thread>

#include "core_api.hpp"
#include "stl_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace capi_loading_test {

namespace {

using qel::test::core;
using qel::test::StlTriangle;

const std::vector<StlTriangle> box = qel::test::box_triangles({-1, 2, 3}, {4, 6.5f, 8});

void expect_positions(const std::vector<StlTriangle>& tris) {
    ASSERT_EQ(core().tri_count(), tris.size());
    const float* p = core().positions();
    for (std::size_t i = 0; i < tris.size(); ++i) {
        const StlTriangle& t = tris[i];
        const float expected[9] = {t.p1[0], t.p1[1], t.p1[2], t.p2[0], t.p2[1], t.p2[2], t.p3[0], t.p3[1], t.p3[2]};
        for (int k = 0; k < 9; ++k) ASSERT_EQ(p[9 * i + k], expected[k]) << "triangle " << i;
    }
}

std::vector<float> bounds_now() { return {core().bounds(), core().bounds() + 6}; }

TEST(Parse, BinaryAndAsciiInstallTheSameMesh) {
    for (const auto& bytes : {qel::test::binary_stl(box, "box"), qel::test::bytes_of(qel::test::ascii_stl(box, "box"))}) {
        EXPECT_EQ(core().load(bytes), 12);
        EXPECT_EQ(core().error_code(), 0);
        expect_positions(box);
        EXPECT_EQ(bounds_now(), (std::vector<float>{-1, 2, 3, 4, 6.5f, 8}));
        // Normals come from the corners, not from the file (whose normals are zero here).
        const float* n = core().normals();
        EXPECT_EQ(n[0], 0.0f);
        EXPECT_EQ(n[1], 0.0f);
        EXPECT_EQ(n[2], -1.0f);
    }
}

TEST(Parse, AsciiWordsNumbersAndAnOpenLastFacet) {
    // Exact lower-case keywords only ("Vertex" is an ordinary word), exponents, a
    // leading "+", inf and nan, and a last facet left open at the end of the text
    // without a trailing line feed.
    const std::string_view text =
        "solid  bracket 2 \r\n"
        "facet normal 0 0 1\n outer loop\n"
        "  vertex +1e1 -2.5E-1 .5\n  Vertex 9 9 9\n  vertex 5. 0 -0\n  vertex 1 2 3\n"
        " endloop\nendfacet\n"
        "facet normal 0 0 1\n  vertex inf 1 nan\n  vertex 0 0 0\n  vertex -INF +2 1E0";
    ASSERT_EQ(core().load(text), 2);
    EXPECT_EQ(core().error_code(), 0);
    const float* p = core().positions();
    const float first[9] = {10, -0.25f, 0.5f, 5, 0, 0, 1, 2, 3};
    for (int k = 0; k < 9; ++k) EXPECT_EQ(p[k], first[k]) << k;
    EXPECT_TRUE(std::isinf(p[9]) && p[9] > 0);
    EXPECT_TRUE(std::isnan(p[11]));
    EXPECT_TRUE(std::isinf(p[15]) && p[15] < 0);
    EXPECT_EQ(p[17], 1.0f);
    // inf takes part in the bounds, NaN does not.
    const std::vector<float> b = bounds_now();
    EXPECT_TRUE(std::isinf(b[0]) && b[0] < 0);
    EXPECT_TRUE(std::isinf(b[3]) && b[3] > 0);
    EXPECT_EQ(b[2], 0.0f);
    EXPECT_EQ(b[5], 3.0f);
}

TEST(Parse, EmptyFilesInstallAnEmptyMesh) {
    for (const auto& bytes : {qel::test::bytes_of("solid a\nendsolid a\n"), qel::test::binary_stl({})}) {
        ASSERT_EQ(core().load(qel::test::binary_stl(box)), 12);
        EXPECT_EQ(core().load(bytes), 0);
        EXPECT_EQ(core().error_code(), 0);
        EXPECT_EQ(core().tri_count(), 0u);
        EXPECT_EQ(bounds_now(), std::vector<float>(6, 0.0f));
    }
}

TEST(Parse, EveryErrorCodeEmptiesTheMesh) {
    auto short_binary = qel::test::binary_stl(box);
    short_binary.pop_back();
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::int32_t code;
    } cases[] = {
        {{}, 1},
        {qel::test::bytes_of("soli"), 1},
        {qel::test::bytes_of("normal 0 0 1"), 1},
        {short_binary, 2},
        {qel::test::bytes_of("solid a\nvertex 1 x 3\n"), 3},
        {qel::test::bytes_of("solid a\nfacet\nvertex 0 0 0\nvertex 1 0 0\nendfacet\n"), 4},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(core().load(qel::test::binary_stl(box)), 12);
        EXPECT_EQ(core().load(c.bytes), -1);
        EXPECT_EQ(core().error_code(), c.code);
        EXPECT_EQ(core().tri_count(), 0u);
        EXPECT_NE(core().positions(), nullptr);
        EXPECT_EQ(core().select(std::vector<std::uint32_t>{0}.data(), 1), -1) << "no mesh after a failed parse";
    }
    // A null address holds no file.
    EXPECT_EQ(core().parse(nullptr, 100), -1);
    EXPECT_EQ(core().error_code(), 1);
}

TEST(Parse, DegenerateTriangleNormalAndNanCornerInBounds) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<StlTriangle> tris = {
        {{nan, 1, 1}, {2, 2, 2}, {3, 1, 5}, {}},  // NaN in the first corner's x
        {{1, 1, 1}, {1, 1, 1}, {2, 3, 4}, {}},    // two equal corners
    };
    ASSERT_EQ(core().load(qel::test::binary_stl(tris)), 2);
    EXPECT_EQ(bounds_now(), (std::vector<float>{1, 1, 1, 3, 3, 5}));
    const float* n = core().normals();
    EXPECT_EQ(n[3], 0.0f);
    EXPECT_EQ(n[4], 0.0f);
    EXPECT_EQ(n[5], 0.0f);
}

TEST(Alloc, ZeroFilledBuffersAndEmptyAddress) {
    EXPECT_NE(core().alloc(0), nullptr);
    std::uint8_t* a = core().alloc(1000);
    ASSERT_NE(a, nullptr);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(a[i], 0);
    a[999] = 9;
    std::uint8_t* b = core().alloc(2000);
    ASSERT_NE(b, nullptr);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(b[i], 0);
    // Any readable address may be parsed, not only the buffer.
    const auto bytes = qel::test::binary_stl(box);
    EXPECT_EQ(core().parse(bytes.data(), static_cast<std::uint32_t>(bytes.size())), 12);
}

TEST(Alloc, SizeThatCannotBeHadGivesNull) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer ends the process on a failed allocation";
#else
    // Cap the address space a little above what the process maps now.
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    ASSERT_TRUE(statm >> pages);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
    rlimit capped = old;
    capped.rlim_cur = static_cast<rlim_t>(pages) * 4096 + (256u << 20);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &capped), 0);
    std::uint8_t* huge = core().alloc(0xFFFFFFFFu);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &old), 0);
    EXPECT_EQ(huge, nullptr);
    // The library still works.
    EXPECT_EQ(core().load(qel::test::binary_stl(box)), 12);
#endif
}

TEST(Alloc, ExhaustedMemoryEndsTheProcessNamingTheSize) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reports a failed allocation itself";
#else
    // A binary file of a million records: the reader asks for its triangle list
    // (48 bytes per triangle) in one request, which a capped address space refuses.
    const std::uint32_t count = 1'000'000;
    std::vector<std::uint8_t> bytes(84 + 50 * std::size_t{count}, 0);
    std::memcpy(bytes.data() + 80, &count, 4);
    const auto size = static_cast<std::uint32_t>(bytes.size());
    EXPECT_DEATH(
        {
            std::uint8_t* buffer = core().alloc(size);
            std::memcpy(buffer, bytes.data(), bytes.size());
            std::ifstream statm("/proc/self/statm");
            long pages = 0;
            statm >> pages;
            rlimit capped{};
            getrlimit(RLIMIT_AS, &capped);
            capped.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (16u << 20);
            setrlimit(RLIMIT_AS, &capped);
            core().parse(buffer, size);
        },
        "memory allocation of 48000000 bytes failed");
#endif
}

TEST(Select, RangeAndMesh) {
    const std::uint32_t ids[] = {0, 3, 3, 11, 0};
    ASSERT_EQ(core().load(qel::test::binary_stl({})), 0);
    EXPECT_EQ(core().select(nullptr, 0), 0);  // clearing needs no mesh and reads no ids
    EXPECT_EQ(core().select(ids, 1), -1);     // no triangle to name
    ASSERT_EQ(core().load(qel::test::binary_stl(box)), 12);
    EXPECT_EQ(core().select(ids, 5), 0);  // repeats are accepted (and taken once)
    const std::uint32_t beyond[] = {2, 12};
    EXPECT_EQ(core().select(beyond, 2), -1);
    EXPECT_EQ(core().select(nullptr, 3), -1);
    EXPECT_EQ(core().select(nullptr, 0), 0);
}

TEST(SetBodies, AlwaysZero) {
    const std::int32_t ids[] = {-5, 0, 7};
    EXPECT_EQ(core().set_bodies(ids, 3), 0);
    EXPECT_EQ(core().set_bodies(ids, 0), 0);
    EXPECT_EQ(core().set_bodies(nullptr, 4), 0);
}

TEST(Lock, CallsFromTwoThreadsAreSerialised) {
    // Two host threads load different meshes and select in them as fast as they can;
    // without the lock their list updates would overlap (the sanitizer build sees it).
    const auto small = qel::test::binary_stl(box);
    const auto large_tris = qel::test::grid_box_triangles(10, 8);
    const auto large = qel::test::binary_stl(large_tris);
    std::atomic<int> wrong{0};
    auto run = [&](const std::vector<std::uint8_t>& bytes, std::int32_t count) {
        const std::uint32_t ids[] = {0, 5, 11};
        for (int i = 0; i < 200; ++i) {
            if (core().parse(bytes.data(), static_cast<std::uint32_t>(bytes.size())) != count) ++wrong;
            const std::int32_t s = core().select(ids, 3);
            if (s != 0 && s != -1) ++wrong;
            const std::uint32_t n = core().tri_count();
            if (n != 12 && n != large_tris.size()) ++wrong;
        }
    };
    std::thread a(run, std::cref(small), 12);
    std::thread b(run, std::cref(large), static_cast<std::int32_t>(large_tris.size()));
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_TRUE(core().tri_count() == 12 || core().tri_count() == large_tris.size());
}

}  // namespace

}  // namespace capi_loading_test
