// The thread side of the worker runner: POSIX threads with a 2 MiB stack
// (std::thread cannot set one) and the QF_THREADS worker count.
//
// A thread that the system refuses to start is not an error: the run goes on
// with the threads already started, down to the calling thread alone. Every
// item is taken from the shared counter by whichever thread is free, so fewer
// threads give the same results, only later.
//
// A conversion makes thousands of short runs, so the threads of a run are not
// started for it: each calling thread keeps the workers it started parked
// between its runs and wakes them for the next one. Their thread-local
// scratch (grown once to the model's size) lives on with them. A run nested in
// another (started on a worker, or on the caller while its parked workers are
// busy) and any run under a start limit start threads of their own, as before.
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/free_pages.hpp"
#include "qel/facet/parallel/parallel.hpp"

namespace qel::facet {

namespace {

constexpr std::size_t kWorkerStack = std::size_t{2} << 20;  // bytes of stack per worker thread

// Remaining thread starts allowed on this thread; nothing means no limit.
thread_local std::optional<std::size_t> starts_left;
// Worker threads this thread has started so far.
thread_local std::size_t starts_made = 0;
// Set on the runner's own threads: a run started there is nested in another.
thread_local bool on_worker = false;

// An unsigned decimal with an optional single leading "+", nothing else;
// nothing when the text is not one or does not fit in 64 bits.
std::optional<std::uint64_t> parse_count(const std::string& text) {
    std::size_t i = (!text.empty() && text[0] == '+') ? 1 : 0;
    if (i == text.size())
        return std::nullopt;
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

struct Start {
    void (*body)(void*, std::size_t);
    void* ctx;
    std::size_t k;
};

extern "C" void* run_start(void* arg) {
    on_worker = true;
    const Start& s = *static_cast<const Start*>(arg);
    s.body(s.ctx, s.k);
    return nullptr;
}

// Starts one thread with the worker stack running entry(arg); false when the
// system refuses it. Counts against this thread's start limit.
bool start_thread(pthread_t& thread, void* (*entry)(void*), void* arg) {
    if (starts_left) {
        if (*starts_left == 0)
            return false;
        --*starts_left;
    }
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return false;
    const bool started = pthread_attr_setstacksize(&attr, kWorkerStack) == 0 &&
                         pthread_create(&thread, &attr, entry, arg) == 0;
    pthread_attr_destroy(&attr);
    if (started)
        ++starts_made;
    return started;
}

// The parked workers of one calling thread. A run hands them the body and the
// number of workers it wants; worker k runs body(ctx, k) when k is below that
// number, and the run ends when all of those have returned. A child process
// made by fork has none of its parent's threads: it leaves their state behind
// untouched and starts its own.
class ParkedWorkers {
public:
    ParkedWorkers() = default;
    ParkedWorkers(const ParkedWorkers&) = delete;
    ParkedWorkers& operator=(const ParkedWorkers&) = delete;

    ~ParkedWorkers() {
        if (!crew_)
            return;
        if (crew_->pid != getpid()) {
            static_cast<void>(crew_.release());
            return;
        }
        {
            const std::lock_guard lock(crew_->mutex);
            crew_->quit = true;
        }
        crew_->wake.notify_all();
        for (const auto& seat : crew_->seats) pthread_join(seat->thread, nullptr);
    }

    bool busy() const { return busy_; }

    // Wakes up to `count` workers, starting those still missing; returns how many run.
    std::size_t begin(std::size_t count, void (*body)(void*, std::size_t), void* ctx) {
        if (crew_ && crew_->pid != getpid())
            static_cast<void>(crew_.release());
        if (!crew_)
            crew_ = std::make_unique<Crew>();
        Crew& crew = *crew_;
        while (crew.seats.size() < count) {
            auto seat = std::make_unique<Seat>(Seat{&crew, crew.seats.size(), crew.generation, {}});
            if (!start_thread(seat->thread, &seat_main, seat.get()))
                break;
            crew.seats.push_back(std::move(seat));
        }
        const std::size_t n = std::min(count, crew.seats.size());
        if (n == 0)
            return 0;
        {
            const std::lock_guard lock(crew.mutex);
            crew.body = body;
            crew.ctx = ctx;
            crew.active = n;
            crew.running = n;
            ++crew.generation;
        }
        busy_ = true;
        crew.wake.notify_all();
        return n;
    }

    // Waits until every worker of the run has returned.
    void wait() {
        Crew& crew = *crew_;
        std::unique_lock lock(crew.mutex);
        crew.done.wait(lock, [&] { return crew.running == 0; });
        busy_ = false;
    }

private:
    struct Seat;
    struct Crew {
        pid_t pid = getpid();
        std::vector<std::unique_ptr<Seat>> seats;
        std::mutex mutex;
        std::condition_variable wake;
        std::condition_variable done;
        void (*body)(void*, std::size_t) = nullptr;
        void* ctx = nullptr;
        std::size_t active = 0;   // workers of the current run
        std::size_t running = 0;  // of those, still in the body
        std::uint64_t generation = 0;
        bool quit = false;
    };
    struct Seat {
        Crew* crew;
        std::size_t k;
        std::uint64_t seen;  // the last run before the seat's first (a late start must not miss it)
        pthread_t thread;
    };

    static void* seat_main(void* arg) {
        on_worker = true;
        const Seat& seat = *static_cast<const Seat*>(arg);
        serve(*seat.crew, seat.k, seat.seen);
        return nullptr;
    }

    static void serve(Crew& crew, std::size_t k, std::uint64_t seen) {
        std::unique_lock lock(crew.mutex);
        for (;;) {
            crew.wake.wait(lock, [&] { return crew.quit || crew.generation != seen; });
            if (crew.quit)
                return;
            seen = crew.generation;
            if (k >= crew.active)
                continue;
            const auto body = crew.body;
            void* const ctx = crew.ctx;
            lock.unlock();
            body(ctx, k);  // the runner's bodies keep their faults to themselves
            lock.lock();
            if (--crew.running == 0)
                crew.done.notify_one();
        }
    }

    std::unique_ptr<Crew> crew_;
    bool busy_ = false;
};

thread_local ParkedWorkers parked;

}  // namespace

std::size_t worker_count() {
    if (const auto text = env_value("QF_THREADS"))
        if (const auto value = parse_count(*text))
            return *value == 0 ? 1 : static_cast<std::size_t>(*value);
    const unsigned processors = std::thread::hardware_concurrency();
    return processors == 0 ? 1 : processors;
}

namespace detail {

struct WorkerThreads::Impl {
    std::vector<Start> starts;  // reserved up front: each thread keeps a pointer to its own
    std::vector<pthread_t> threads;
    ParkedWorkers* lent = nullptr;  // the caller's parked workers, while they run for this
};

WorkerThreads::WorkerThreads() : impl_(std::make_unique<Impl>()) {}

WorkerThreads::~WorkerThreads() { join_all(); }

std::size_t WorkerThreads::start(std::size_t count, void (*body)(void*, std::size_t), void* ctx) {
    if (!impl_->threads.empty() || impl_->lent)
        fault("worker threads started twice");
    if (count == 0)
        return 0;
    if (!on_worker && !starts_left && !parked.busy()) {
        const std::size_t n = parked.begin(count, body, ctx);
        if (n > 0)
            impl_->lent = &parked;
        return n;
    }
    impl_->starts.reserve(count);
    impl_->threads.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        impl_->starts.push_back(Start{body, ctx, k});
        pthread_t thread;
        if (!start_thread(thread, &run_start, &impl_->starts.back())) {
            impl_->starts.pop_back();
            break;
        }
        impl_->threads.push_back(thread);
    }
    return impl_->threads.size();
}

void WorkerThreads::join_all() {
    if (impl_->lent) {
        impl_->lent->wait();
        impl_->lent = nullptr;
    } else if (!impl_->threads.empty()) {
        for (pthread_t thread : impl_->threads) pthread_join(thread, nullptr);
        impl_->threads.clear();
    } else {
        return;
    }
    // Each worker allocated from an arena of its own; what it freed stays
    // claimed there. Hand those pages back once the run is over, unless the
    // run was nested in another (whose join does it), a KeepFreePages holds
    // them, or this thread did so shortly before: a large scan's conversion
    // joins thousands of short runs.
    if (on_worker)
        return;
    return_free_pages_unless_recent();
}

void limit_thread_starts(std::optional<std::size_t> n) { starts_left = n; }

std::size_t thread_starts() { return starts_made; }

}  // namespace detail

}  // namespace qel::facet
