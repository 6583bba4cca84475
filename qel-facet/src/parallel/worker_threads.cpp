// The thread side of the worker runner: POSIX threads with a 2 MiB stack
// (std::thread cannot set one) and the QF_THREADS worker count.
//
// A thread that the system refuses to start is not an error: the run goes on
// with the threads already started, down to the calling thread alone. Every
// item is taken from the shared counter by whichever thread is free, so fewer
// threads give the same results, only later.
#include <pthread.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/free_pages.hpp"
#include "qel/facet/parallel/parallel.hpp"

namespace qel::facet {

namespace {

constexpr std::size_t kWorkerStack = std::size_t{2} << 20;  // bytes of stack per worker thread
// A thread hands free pages back at a join at most this often.
constexpr auto kReturnGap = std::chrono::milliseconds(100);

// Remaining thread starts allowed on this thread; nothing means no limit.
thread_local std::optional<std::size_t> starts_left;
// Worker threads this thread has started so far.
thread_local std::size_t starts_made = 0;
// Set on the runner's own threads: a run started there is nested in another.
thread_local bool on_worker = false;
// When this thread last handed free pages back at a join.
thread_local std::chrono::steady_clock::time_point last_return{};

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
};

WorkerThreads::WorkerThreads() : impl_(std::make_unique<Impl>()) {}

WorkerThreads::~WorkerThreads() { join_all(); }

std::size_t WorkerThreads::start(std::size_t count, void (*body)(void*, std::size_t), void* ctx) {
    if (!impl_->threads.empty())
        fault("worker threads started twice");
    impl_->starts.reserve(count);
    impl_->threads.reserve(count);
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return 0;
    const bool sized = pthread_attr_setstacksize(&attr, kWorkerStack) == 0;
    for (std::size_t k = 0; sized && k < count; ++k) {
        if (starts_left) {
            if (*starts_left == 0)
                break;
            --*starts_left;
        }
        impl_->starts.push_back(Start{body, ctx, k});
        pthread_t thread;
        if (pthread_create(&thread, &attr, &run_start, &impl_->starts.back()) != 0) {
            impl_->starts.pop_back();
            break;
        }
        impl_->threads.push_back(thread);
        ++starts_made;
    }
    pthread_attr_destroy(&attr);
    return impl_->threads.size();
}

void WorkerThreads::join_all() {
    if (impl_->threads.empty()) return;
    for (pthread_t thread : impl_->threads) pthread_join(thread, nullptr);
    impl_->threads.clear();
    // Each worker allocated from an arena of its own; what it freed stays
    // claimed there. Hand those pages back once the run is over, unless the
    // run was nested in another (whose join does it) or this thread did so less
    // than kReturnGap ago. Handing back walks the free chunks of every arena
    // with a system call each, and a large scan's conversion joins thousands of
    // short runs; a run that lasts kReturnGap or longer always hands back.
    if (on_worker)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_return < kReturnGap)
        return;
    last_return = now;
    return_free_pages();
}

void limit_thread_starts(std::optional<std::size_t> n) { starts_left = n; }

std::size_t thread_starts() { return starts_made; }

}  // namespace detail

}  // namespace qel::facet
