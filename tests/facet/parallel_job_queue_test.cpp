#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "qel/core/fault.hpp"
#include "qel/facet/parallel/job_queue.hpp"
#include "qel/facet/parallel/parallel.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_parallel_job_queue_test {

using namespace qel::facet;

namespace {

// Holds the jobs that pass it until it is opened.
class Gate {
public:
    void pass() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    void wait_for_one() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return waiting_ > 0; });
    }
    void open() {
        const std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};

}  // namespace

// One worker held on a first job while the others are queued in no order:
// once let go it runs them smallest key first, and a cancelled job never runs.
TEST(ParallelJobQueue, WorkersStartTheSmallestKeyFirst) {
    Gate gate;
    std::mutex mutex;
    std::vector<int> order;
    JobQueue queue(1);
    queue.push(0, [&] { gate.pass(); });
    gate.wait_for_one();
    for (const int key : {7, 3, 9, 1, 5})
        queue.push(key, [&, key] {
            const std::lock_guard lock(mutex);
            order.push_back(key);
        });
    queue.cancel(5);
    EXPECT_FALSE(queue.has(5));
    EXPECT_TRUE(queue.has(9));
    EXPECT_EQ(queue.waiting(), 4u);
    gate.open();
    for (const int key : {0, 1, 3, 7, 9}) queue.wait(key);
    EXPECT_EQ(order, (std::vector<int>{1, 3, 7, 9}));
    EXPECT_FALSE(queue.has(9));
}

// A job no worker has started runs on the waiting thread; one that finished is
// taken by try_wait, which leaves a queued one alone.
TEST(ParallelJobQueue, WaitRunsAQueuedJobOnTheCallingThread) {
    Gate gate;
    JobQueue queue(1);
    queue.push(0, [&] { gate.pass(); });
    gate.wait_for_one();
    std::thread::id ran_on;
    queue.push(1, [&] { ran_on = std::this_thread::get_id(); });
    EXPECT_FALSE(queue.try_wait(1));
    queue.wait(1);
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    EXPECT_FALSE(queue.try_wait(0));
    gate.open();
    while (!queue.try_wait(0)) std::this_thread::yield();
    EXPECT_FALSE(queue.has(0));
}

// With no worker started every job runs in wait(); a job's fault comes back
// there, a key queued twice and a wait for an unknown key are faults.
TEST(ParallelJobQueue, FaultsReachTheWaitingThread) {
    detail::limit_thread_starts(0);
    JobQueue queue(3);
    detail::limit_thread_starts(std::nullopt);
    int runs = 0;
    queue.push(4, [&] { ++runs; });
    queue.push(2, [] { qel::fault("job went wrong"); });
    EXPECT_THROW(queue.push(4, [] {}), qel::InternalFault);
    EXPECT_EQ(runs, 0);
    EXPECT_THROW(queue.wait(2), qel::InternalFault);
    queue.wait(4);
    EXPECT_EQ(runs, 1);
    EXPECT_THROW(queue.wait(4), qel::InternalFault);
}

// Closing drops the jobs not started and waits for the running one.
TEST(ParallelJobQueue, ClosingWaitsForRunningJobsOnly) {
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    std::atomic<int> later{0};
    {
        JobQueue queue(1);
        queue.push(0, [&] {
            started = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            finished = true;
        });
        while (!started) std::this_thread::yield();
        for (int key = 1; key <= 3; ++key) queue.push(key, [&] { ++later; });
    }
    EXPECT_TRUE(finished);
    EXPECT_EQ(later, 0);
}

}  // namespace facet_parallel_job_queue_test
