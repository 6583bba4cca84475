// The session lock and the fault boundary, compiled from the library's own sources.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "../../src/boundary.hpp"
#include "../../src/platform.cpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace capi_boundary_test {

namespace {

using dovrakin::guarded;
using dovrakin::SessionGuard;
using dovrakin::SessionLock;

TEST(SessionLock, SerialisesContendedSections) {
    // Long held sections make the waiters sleep on the lock word, not only spin.
    SessionLock lock;
    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 2000; ++i) {
            SessionGuard guard(lock);
            const long seen = counter;
            if (i % 100 == 0) std::this_thread::yield();
            counter = seen + 1;
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) threads.emplace_back(work);
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 6 * 2000);
    EXPECT_FALSE(lock.poisoned());
}

TEST(SessionLock, SleepingWaiterIsWoken) {
    // The waiter spins briefly, then sleeps on the lock word until the holder lets go.
    SessionLock lock;
    std::atomic<bool> entered{false};
    lock.lock();
    std::thread waiter([&] {
        SessionGuard guard(lock);
        entered = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered.load());
    lock.unlock();
    waiter.join();
    EXPECT_TRUE(entered.load());
}

TEST(FaultBoundary, FaultGivesMinusTwoAndTheNextCallWorks) {
    SessionLock lock;
    testing::internal::CaptureStderr();
    const std::int32_t faulted = guarded(lock, []() -> std::int32_t { qel::fault("face_mut on a removed face"); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "face_mut on a removed face\n");
    EXPECT_EQ(faulted, -2);
    EXPECT_TRUE(lock.poisoned());
    // The lock was given back and is taken again; the poison flag changes nothing.
    EXPECT_EQ(guarded(lock, [] { return 7; }), 7);
    const std::vector<int> empty;
    EXPECT_EQ(guarded(lock, [&]() -> std::int32_t { return qel::at(empty, 3); }), -2);
    EXPECT_EQ(dovrakin::guarded_value<const int*>(lock, nullptr, [&]() -> const int* { qel::fault("x"); }), nullptr);
}

TEST(FaultBoundary, SuccessLeavesNoPoison) {
    SessionLock lock;
    EXPECT_EQ(guarded(lock, [] { return 0; }), 0);
    EXPECT_FALSE(lock.poisoned());
}

}  // namespace

}  // namespace capi_boundary_test
