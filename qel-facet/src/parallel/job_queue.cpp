// The job queue: one mutex over the queued, running and finished keys, one
// condition for the workers (a job was queued, or the queue closes) and one
// for the caller (a job finished). A cancelled job's fault is dropped with it.
#include "qel/facet/parallel/job_queue.hpp"

#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "qel/core/fault.hpp"
#include "qel/facet/parallel/parallel.hpp"

namespace qel::facet {

struct JobQueue::State {
    mutable std::mutex mutex;
    std::condition_variable work;  // to the workers
    std::condition_variable done;  // to the caller
    std::map<std::uint64_t, std::function<void()>> queued;
    std::unordered_set<std::uint64_t> running;
    std::unordered_map<std::uint64_t, std::exception_ptr> finished;
    bool closing = false;
    detail::WorkerThreads threads;  // last: joined before the rest goes

    bool known(std::uint64_t key) const {
        return queued.contains(key) || running.contains(key) || finished.contains(key);
    }

    // Takes the queued job at `it` out of the queue, runs it with the lock let
    // go and files its end (unless it was cancelled meanwhile).
    void run(std::unique_lock<std::mutex>& lock, std::map<std::uint64_t, std::function<void()>>::iterator it) {
        const std::uint64_t key = it->first;
        const std::function<void()> job = std::move(it->second);
        queued.erase(it);
        running.insert(key);
        lock.unlock();
        std::exception_ptr fault;
        try {
            job();
        } catch (...) {
            fault = std::current_exception();
        }
        lock.lock();
        if (running.erase(key) > 0) finished.emplace(key, fault);
        done.notify_all();
    }

    static void serve(void* self, std::size_t) {
        State& s = *static_cast<State*>(self);
        std::unique_lock lock(s.mutex);
        for (;;) {
            s.work.wait(lock, [&] { return s.closing || !s.queued.empty(); });
            if (s.closing) return;
            s.run(lock, s.queued.begin());
        }
    }
};

JobQueue::JobQueue(std::size_t threads) : state_(std::make_unique<State>()) {
    state_->threads.start(threads, &State::serve, state_.get());
}

JobQueue::~JobQueue() {
    {
        const std::lock_guard lock(state_->mutex);
        state_->closing = true;
        state_->queued.clear();
    }
    state_->work.notify_all();
    state_->threads.join_all();
}

void JobQueue::push(std::uint64_t key, std::function<void()> job) {
    {
        const std::lock_guard lock(state_->mutex);
        if (state_->known(key)) fault("job queue: key pushed twice");
        state_->queued.emplace(key, std::move(job));
    }
    state_->work.notify_one();
}

bool JobQueue::has(std::uint64_t key) const {
    const std::lock_guard lock(state_->mutex);
    return state_->known(key);
}

void JobQueue::cancel(std::uint64_t key) {
    const std::lock_guard lock(state_->mutex);
    state_->queued.erase(key);
    state_->running.erase(key);
    state_->finished.erase(key);
}

void JobQueue::wait(std::uint64_t key) {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    if (const auto it = s.queued.find(key); it != s.queued.end())
        s.run(lock, it);
    else if (!s.known(key))
        fault("job queue: wait for an unknown key");
    s.done.wait(lock, [&] { return s.finished.contains(key); });
    const std::exception_ptr fault_of_job = s.finished.at(key);
    s.finished.erase(key);
    lock.unlock();
    if (fault_of_job) std::rethrow_exception(fault_of_job);
}

bool JobQueue::try_wait(std::uint64_t key) {
    std::unique_lock lock(state_->mutex);
    const auto it = state_->finished.find(key);
    if (it == state_->finished.end()) return false;
    const std::exception_ptr fault_of_job = it->second;
    state_->finished.erase(it);
    lock.unlock();
    if (fault_of_job) std::rethrow_exception(fault_of_job);
    return true;
}

std::size_t JobQueue::waiting() const {
    const std::lock_guard lock(state_->mutex);
    return state_->queued.size();
}

}  // namespace qel::facet
