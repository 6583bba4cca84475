#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "qel/core/fault.hpp"
#include "qel/facet/parallel/parallel.hpp"
#include "resident_pages.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_parallel_runner_test {

using namespace qel::facet;

namespace {

// Sets QF_THREADS (or unsets it for nothing) for one test and restores it after.
class ThreadsEnv {
public:
    explicit ThreadsEnv(const char* value) {
        if (const char* old = std::getenv("QF_THREADS"))
            saved_ = old;
        set(value);
    }
    ~ThreadsEnv() { set(saved_ ? saved_->c_str() : nullptr); }
    static void set(const char* value) {
        if (value)
            setenv("QF_THREADS", value, 1);
        else
            unsetenv("QF_THREADS");
    }

private:
    std::optional<std::string> saved_;
};

// Lifts any thread-start limit when a test ends.
struct StartLimit {
    explicit StartLimit(std::size_t n) { detail::limit_thread_starts(n); }
    ~StartLimit() { detail::limit_thread_starts(std::nullopt); }
};

std::size_t processors() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

// The number of threads of this process, from /proc/self/status.
int process_threads() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    return -1;
}

// A job of uneven cost whose result depends only on its index.
std::string slow_text(std::uint64_t i) {
    if (i % 7 == 3)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    return std::to_string(i * i) + "/" + std::to_string(i % 5);
}

}  // namespace

TEST(ParallelWorkerCount, ReadsThreadsVariableOrFallsBackToProcessors) {
    struct Case {
        const char* value;
        std::size_t expected;  // 0: the processor count
    };
    const Case cases[] = {
        {nullptr, 0},  {"0", 1},   {"+4", 4},  {"4", 4},   {"-4", 0},   {" 4", 0},
        {"4 ", 0},     {"4x", 0},  {"", 0},    {"+", 0},   {"++4", 0},  {"99999", 99999},
        {"99999999999999999999", 0},                      // 20 digits, beyond 64 bits
        {"18446744073709551615", 18446744073709551615ull},  // 20 digits, the largest that fits
        {"000000000000000000007", 7},                       // leading zeros are digits like any other
    };
    for (const Case& c : cases) {
        ThreadsEnv env(c.value);
        EXPECT_EQ(worker_count(), c.expected ? c.expected : processors()) << (c.value ? c.value : "(unset)");
    }
}

TEST(ParallelMap, SameListForAnyWorkerCount) {
    std::vector<std::string> sequential;
    for (std::uint64_t i = 0; i < 60; ++i) sequential.push_back(slow_text(i));
    for (const char* threads : {"1", "3", "8"}) {
        ThreadsEnv env(threads);
        EXPECT_EQ(parallel_map(60, slow_text), sequential) << threads << " workers";
    }
}

TEST(ParallelStretches, CoverTheItemsOnceInOrderWithAShorterLastStretch) {
    using Bounds = std::vector<std::pair<std::size_t, std::size_t>>;
    struct Case {
        std::size_t n, stretch;
        Bounds expected;
    };
    const std::vector<Case> cases = {
        {0, 4, {}},
        {3, 16, {{0, 3}}},
        {8, 4, {{0, 4}, {4, 8}}},
        {10, 4, {{0, 4}, {4, 8}, {8, 10}}},
        {7, 1, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}}},
    };
    for (const char* threads : {"1", "3", "8"}) {
        ThreadsEnv env(threads);
        for (const Case& c : cases)
            EXPECT_EQ(parallel_stretches(c.n, c.stretch, [](std::size_t from, std::size_t to) { return std::pair{from, to}; }),
                      c.expected)
                << c.n << " items by " << c.stretch << ", " << threads << " workers";
    }
    EXPECT_THROW(parallel_stretches(4, 0, [](std::size_t, std::size_t) { return 0; }), qel::InternalFault);
}

TEST(ParallelAllOf, TheConjunctionOverEveryItemForAnyWorkerCount) {
    struct Case {
        std::size_t n, stretch;
        std::vector<std::size_t> failing;
    };
    const std::vector<Case> cases = {
        {0, 4, {}},          {1, 4, {}},     {1, 4, {0}},       {10, 4, {}},        {10, 4, {9}},
        {10, 4, {0}},        {10, 4, {4}},   {10, 4, {3, 8}},   {1000, 7, {}},      {1000, 7, {999}},
        {1000, 7, {500, 2}}, {1000, 1, {}},  {1000, 1000, {17}}, {1000, 5000, {999}},
    };
    for (const char* threads : {"1", "3", "8"}) {
        ThreadsEnv env(threads);
        for (const Case& c : cases) {
            std::vector<std::atomic<int>> judged(c.n);
            const bool all = parallel_all_of(c.n, c.stretch, [&](std::size_t i) {
                judged[i].fetch_add(1);
                return std::find(c.failing.begin(), c.failing.end(), i) == c.failing.end();
            });
            EXPECT_EQ(all, c.failing.empty()) << c.n << " items by " << c.stretch << ", " << threads << " workers";
            // A list that holds has every item judged exactly once.
            if (c.failing.empty()) {
                for (std::size_t i = 0; i < c.n; ++i) EXPECT_EQ(judged[i].load(), 1) << "item " << i;
            }
        }
    }
}

TEST(ParallelStableSort, SameOrderAsTheSerialStableSortForAnyWorkerCount) {
    // Items of few keys, so that ties are many and an unstable merge would show
    // in the tags; lengths that split unevenly into 3 and 8 pieces, and one
    // too short to split.
    struct Item {
        int key;
        int tag;
        bool operator==(const Item&) const = default;
    };
    const auto by_key = [](const Item& a, const Item& b) { return a.key < b.key; };
    for (const std::size_t n : {5u, 1000u, 1001u, 4099u}) {
        std::vector<Item> items;
        for (std::size_t i = 0; i < n; ++i)
            items.push_back({static_cast<int>((i * 7919) % 13), static_cast<int>(i)});
        std::vector<Item> serial = items;
        std::stable_sort(serial.begin(), serial.end(), by_key);
        for (const char* threads : {"1", "3", "8"}) {
            ThreadsEnv env(threads);
            std::vector<Item> sorted = items;
            parallel_stable_sort(sorted, by_key, 100);
            EXPECT_EQ(sorted, serial) << n << " items, " << threads << " workers";
        }
    }
}

TEST(ParallelMap, SingleWorkerRunsEveryItemInOrderOnTheCallingThread) {
    ThreadsEnv env("1");
    const auto caller = std::this_thread::get_id();
    std::vector<std::uint64_t> order;
    const auto out = parallel_map(5, [&](std::uint64_t i) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        order.push_back(i);
        return i + 10;
    });
    EXPECT_EQ(order, (std::vector<std::uint64_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(out, (std::vector<std::uint64_t>{10, 11, 12, 13, 14}));
    EXPECT_TRUE(parallel_map(0, [](std::uint64_t i) { return i; }).empty());
}

TEST(ParallelFilterMap, EveryProducingIndexOnceCallersPairsLast) {
    const auto caller = std::this_thread::get_id();
    for (int run = 0; run < 30; ++run) {
        ThreadsEnv env(run % 3 == 0 ? "1" : run % 3 == 1 ? "3" : "8");
        const auto pairs = parallel_filter_map(8, [&](std::uint64_t i) -> std::optional<std::thread::id> {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            if (i % 3 == 2)
                return std::nullopt;
            return std::this_thread::get_id();
        });
        std::vector<std::uint64_t> indices;
        for (const auto& p : pairs) indices.push_back(p.first);
        std::sort(indices.begin(), indices.end());
        EXPECT_EQ(indices, (std::vector<std::uint64_t>{0, 1, 3, 4, 6, 7}));
        // Groups by thread: the caller's group is last and holds item 0; every
        // group runs in increasing index order.
        ASSERT_FALSE(pairs.empty());
        EXPECT_EQ(pairs.back().second, caller);
        std::size_t first_own = pairs.size();
        while (first_own > 0 && pairs[first_own - 1].second == caller) --first_own;
        EXPECT_EQ(pairs[first_own].first, 0u);
        for (std::size_t k = 0; k < first_own; ++k) EXPECT_NE(pairs[k].second, caller);
        for (std::size_t k = 1; k < pairs.size(); ++k) {
            if (pairs[k].second == pairs[k - 1].second) {
                EXPECT_LT(pairs[k - 1].first, pairs[k].first);
            }
        }
    }
}

TEST(ParallelFilterMap, OneItemRunsInlineAndMayGiveNothing) {
    ThreadsEnv env("8");
    const auto caller = std::this_thread::get_id();
    const int threads_before = process_threads();
    const auto none = parallel_filter_map(1, [&](std::uint64_t) -> std::optional<int> {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        EXPECT_EQ(process_threads(), threads_before);
        return std::nullopt;
    });
    EXPECT_TRUE(none.empty());
    const auto one = parallel_filter_map(1, [](std::uint64_t i) -> std::optional<int> { return int(i) + 5; });
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0], (std::pair<std::uint64_t, int>{0, 5}));
    EXPECT_TRUE(parallel_filter_map(0, [](std::uint64_t) -> std::optional<int> { return 1; }).empty());
    const auto mapped = parallel_map(1, [&](std::uint64_t i) {
        EXPECT_EQ(process_threads(), threads_before);
        return i + 1;
    });
    EXPECT_EQ(mapped, (std::vector<std::uint64_t>{1}));
}

TEST(ParallelFilterMap, ItemZeroWithoutResultIsAFault) {
    ThreadsEnv env("2");
    try {
        parallel_filter_map(4, [](std::uint64_t i) -> std::optional<int> {
            if (i == 0)
                return std::nullopt;
            return 1;
        });
        FAIL() << "no fault";
    } catch (const qel::InternalFault& f) {
        EXPECT_STREQ(f.what(), "runs until stop");
    }
}

// Jobs that take the stop flag: a worker's job waits for it, and it is raised
// once the calling thread has run out of items, so those jobs give nothing.
TEST(ParallelFilterMap, JobsSeeTheStopFlagRaisedWhenTheCallerRunsOut) {
    ThreadsEnv env("2");
    const auto caller = std::this_thread::get_id();
    std::atomic<int> waited{0};
    for (int run = 0; run < 10; ++run) {
        const auto pairs =
            parallel_filter_map(3, [&](std::uint64_t i, const std::atomic<bool>& stop) -> std::optional<std::uint64_t> {
                if (std::this_thread::get_id() == caller)
                    return i;
                const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (!stop.load() && std::chrono::steady_clock::now() < give_up)
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                EXPECT_TRUE(stop.load());
                ++waited;
                return std::nullopt;
            });
        for (const auto& p : pairs) EXPECT_EQ(p.first, p.second);
        EXPECT_EQ(pairs.size() + static_cast<std::size_t>(waited.exchange(0)), 3u);
    }
}

TEST(ParallelRunner, JobFaultIsRaisedOnTheCallerAfterEveryThreadEnded) {
    ThreadsEnv env("4");
    for (const std::uint64_t bad : {0u, 5u}) {
        std::atomic<int> running{0};
        auto job = [&](std::uint64_t i) -> std::optional<int> {
            ++running;
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            --running;
            if (i == bad)
                qel::fault("job fault " + std::to_string(i));
            return int(i);
        };
        try {
            parallel_filter_map(40, job);
            FAIL() << "no fault";
        } catch (const qel::InternalFault& f) {
            EXPECT_EQ(std::string(f.what()), "job fault " + std::to_string(bad));
            EXPECT_EQ(running.load(), 0);
        }
        try {
            parallel_map(40, [&](std::uint64_t i) { return *job(i); });
            FAIL() << "no fault";
        } catch (const qel::InternalFault& f) {
            EXPECT_EQ(std::string(f.what()), "job fault " + std::to_string(bad));
            EXPECT_EQ(running.load(), 0);
        }
    }
}

// A system that refuses threads leaves the work to the threads that started,
// down to the calling thread alone: same results, no fault.
TEST(ParallelRunner, RefusedThreadsChangeNoResult) {
    ThreadsEnv env("8");
    std::vector<std::string> sequential;
    for (std::uint64_t i = 0; i < 40; ++i) sequential.push_back(slow_text(i));
    auto filter_job = [](std::uint64_t i) -> std::optional<std::string> {
        if (i % 4 == 1)
            return std::nullopt;
        return slow_text(i);
    };
    for (const std::size_t allowed : {0u, 1u, 3u}) {
        StartLimit limit(allowed);
        EXPECT_EQ(parallel_map(40, slow_text), sequential) << allowed;
        const auto caller = std::this_thread::get_id();
        auto pairs = parallel_filter_map(40, filter_job);
        std::sort(pairs.begin(), pairs.end());
        std::vector<std::pair<std::uint64_t, std::string>> expected;
        for (std::uint64_t i = 0; i < 40; ++i)
            if (auto r = filter_job(i))
                expected.emplace_back(i, *r);
        EXPECT_EQ(pairs, expected) << allowed;
        if (allowed == 0) {
            const auto inline_pairs = parallel_filter_map(6, [&](std::uint64_t i) -> std::optional<std::thread::id> {
                return i < 6 ? std::optional(std::this_thread::get_id()) : std::nullopt;
            });
            for (const auto& p : inline_pairs) EXPECT_EQ(p.second, caller);
        }
    }
}

// The workers of a run stay parked for the calling thread's next runs; a run
// nested in a job (on the caller or on a worker) and a run in a child process
// made by fork still get every result.
TEST(ParallelRunner, WorkersServeLaterNestedAndForkedRuns) {
    ThreadsEnv env("4");
    std::vector<std::string> sequential;
    for (std::uint64_t i = 0; i < 40; ++i) sequential.push_back(slow_text(i));
    ASSERT_EQ(parallel_map(40, slow_text), sequential);
    const std::size_t starts = detail::thread_starts();
    for (int run = 0; run < 20; ++run) ASSERT_EQ(parallel_map(40, slow_text), sequential) << run;
    EXPECT_EQ(detail::thread_starts(), starts) << "a later run started threads again";

    const auto nested = parallel_map(6, [&](std::uint64_t i) { return parallel_map(40, slow_text) == sequential ? i : 99; });
    EXPECT_EQ(nested, (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5}));

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(20);  // a child waiting on its parent's workers dies instead of hanging
        _exit(parallel_map(40, slow_text) == sequential ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

// A run's workers free heap blocks that their arenas keep; when a run that
// lasts longer than the runner's gap between hand-backs ends, those pages go
// back to the system, however soon after an earlier run it comes.
TEST(ParallelRunner, ALongRunHandsItsWorkersFreedPagesBack) {
#if defined(__SANITIZE_ADDRESS__) || !defined(__GLIBC__)
    GTEST_SKIP() << "only the C library's own allocator keeps freed pages";
#else
    ThreadsEnv env("4");
    parallel_map(4, [](std::uint64_t i) { return i; });  // a short run just before
    constexpr std::size_t block = 4000, count = 4096;     // 16 MB on each thread
    std::vector<char*> kept(4);
    const long before = qel::test::resident_pages();
    parallel_map(4, [&](std::uint64_t k) {
        std::vector<char*> blocks(count);
        for (char*& p : blocks) {
            p = static_cast<char*>(std::malloc(block));
            std::memset(p, 1, block);
        }
        // The last block, carved from the top after the others, stays: the
        // freed ones cannot go back by the arena's top shrinking.
        for (std::size_t i = 0; i + 1 < count; ++i)
            std::free(blocks[i]);
        kept[k] = blocks.back();
        // Longer than the least time between two hand-backs of a thread (300 ms).
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        return k;
    });
    const long after = qel::test::resident_pages();
    for (char* p : kept)
        std::free(p);
    const long page = sysconf(_SC_PAGESIZE);
    EXPECT_LT(after, before + (24L << 20) / page) << "before " << before << ", after " << after;
#endif
}

}  // namespace facet_parallel_runner_test
