// A queue of keyed jobs run on worker threads while the calling thread goes
// on with its own work. The workers always start the queued job of the
// smallest key next, so a caller that walks its items in key order finds the
// ones it needs soonest started first, and a long job holds up only the
// caller's wait for it, not the jobs queued behind it.
//
// Only the calling thread pushes, cancels and waits. A job must not touch
// anything the calling thread changes while it runs; it hands its result over
// through memory of its own, which the caller may read once wait() returned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace qel::facet {

class JobQueue {
public:
    // Starts up to `threads` workers: the calling thread's parked workers when
    // they are free, as the runner's other forms do. With none started (0
    // asked, or the system refuses them all), every job runs in wait().
    explicit JobQueue(std::size_t threads);
    // Drops the jobs not yet started and waits for the running ones.
    ~JobQueue();
    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;

    // Queues job under key; the key must not be in the queue already.
    void push(std::uint64_t key, std::function<void()> job);
    // Whether the key is queued, running or finished and not yet waited for.
    bool has(std::uint64_t key) const;
    // Forgets the key: a job not started is dropped, a running one is left to
    // finish unheard. Nothing for an unknown key.
    void cancel(std::uint64_t key);
    // Waits until the job under key has finished, running it on the calling
    // thread when no worker has started it yet, and forgets the key. Raises
    // the job's fault again here.
    void wait(std::uint64_t key);
    // wait() for a job that has finished already; false, with nothing done,
    // for one still queued or running.
    bool try_wait(std::uint64_t key);
    // Jobs queued and not yet started.
    std::size_t waiting() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace qel::facet
