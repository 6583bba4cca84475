// The worker runner shared by every recogniser: a list of n independent items,
// identified by their index, is spread over the calling thread and a few
// worker threads. Workers take the next index from a shared atomic counter
// (item 0 always belongs to the calling thread) and keep (index, result) pairs
// in their own list, so nothing but the counter and the stop flag is shared.
// Every worker has left the run before the runner returns (the calling
// thread's workers then wait parked for its next run); a fault in any job is
// raised again on the calling thread after that.
//
// The number of threads never changes the result of the map form, and the
// filter form always returns the same set of pairs: a thread that the system
// refuses to start only leaves its share of the items to the threads that run.
#pragma once

#include <algorithm>
#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <iterator>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "qel/core/fault.hpp"
#include "qel/core/large_arrays.hpp"

namespace qel::facet {

// QF_THREADS, read at every call: an unsigned decimal with an optional leading
// "+" (0 counts as 1, no upper limit); when it is unset or not such a number,
// the number of logical processors (at least 1).
std::size_t worker_count();

namespace detail {

// The workers of one run, with a 2 MiB stack each: the calling thread's parked
// workers when they are free, else threads started for the run and joined in
// start order. The destructor waits for any worker still in the run, so no
// worker outlives its owner's run.
class WorkerThreads {
public:
    WorkerThreads();
    ~WorkerThreads();
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    // Runs body(ctx, k) on up to `count` workers, k = 0, 1, ...; a worker the
    // system refuses to start stops the count there. Returns how many run.
    std::size_t start(std::size_t count, void (*body)(void* ctx, std::size_t k), void* ctx);
    void join_all();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// From now on the calling thread may start only `n` more worker threads; later
// starts are refused as the system would refuse them, and its runs start
// threads of their own instead of waking parked ones. Nothing means no limit.
// Lets tests play a busy system.
void limit_thread_starts(std::optional<std::size_t> n);

// How many worker threads the calling thread has started so far.
std::size_t thread_starts();

template <class R>
using Pairs = std::vector<std::pair<std::uint64_t, R>>;

template <class R>
struct WorkerList {
    Pairs<R> pairs;
    std::exception_ptr fault;
};

// Joins the spawned workers in spawn order, then raises the calling thread's
// fault, else the first worker fault in spawn order; otherwise concatenates
// the workers' lists and appends the calling thread's own.
template <class R>
Pairs<R> join_workers(WorkerThreads& threads, std::vector<WorkerList<R>>& workers, WorkerList<R>& own) {
    threads.join_all();
    if (own.fault)
        std::rethrow_exception(own.fault);
    std::size_t total = own.pairs.size();
    for (const WorkerList<R>& w : workers) {
        if (w.fault)
            std::rethrow_exception(w.fault);
        total += w.pairs.size();
    }
    Pairs<R> out;
    out.reserve(total);
    for (WorkerList<R>& w : workers)
        for (auto& p : w.pairs) out.push_back(std::move(p));
    for (auto& p : own.pairs) out.push_back(std::move(p));
    return out;
}

// The spawned side of one run: `extra` workers, each running loop(list) into
// its own WorkerList and keeping a fault instead of letting it leave the
// thread. Lives in the caller's frame; its threads are joined before the lists
// go (members are destroyed in reverse order).
template <class R, class Loop>
struct WorkerPool {
    Loop& loop;
    std::vector<WorkerList<R>> workers;
    WorkerThreads threads;

    WorkerPool(Loop& l, std::size_t extra) : loop(l), workers(extra) { threads.start(extra, &body, this); }

    static void body(void* self, std::size_t k) {
        auto& pool = *static_cast<WorkerPool*>(self);
        WorkerList<R>& mine = pool.workers[k];
        try {
            pool.loop(mine.pairs);
        } catch (...) {
            mine.fault = std::current_exception();
        }
    }

    Pairs<R> join(WorkerList<R>& own) { return join_workers(threads, workers, own); }
};

// A filter job takes (index) or (index, stop flag) and returns an optional result.
template <class Job>
decltype(auto) call_filter_job(const Job& job, std::uint64_t i, const std::atomic<bool>& stop) {
    if constexpr (std::invocable<const Job&, std::uint64_t, const std::atomic<bool>&>)
        return job(i, stop);
    else
        return job(i);
}

template <class Job>
using FilterResult =
    typename decltype(call_filter_job(std::declval<const Job&>(), 0, std::declval<const std::atomic<bool>&>()))::value_type;

template <class Job>
using MapResult = std::invoke_result_t<const Job&, std::uint64_t>;

}  // namespace detail

// Runs job(i) for the items 0..n-1 and returns the pairs (i, result) of the
// items whose job gave a result: the spawned workers' pairs in spawn order,
// then the calling thread's own (item 0 among them), each group in increasing
// index order. The job may take the run's stop flag as a second argument: it
// is raised when the calling thread runs out of items, and a job that sees it
// may give up and return nothing. Item 0 must give a result ("runs until stop").
template <class Job>
detail::Pairs<detail::FilterResult<Job>> parallel_filter_map(std::size_t n, const Job& job) {
    using R = detail::FilterResult<Job>;
    std::atomic<bool> stop{false};
    if (n == 0)
        return {};
    if (n == 1) {
        detail::Pairs<R> out;
        if (auto r = detail::call_filter_job(job, 0, stop))
            out.emplace_back(0, std::move(*r));
        return out;
    }
    const std::size_t count = worker_count();
    const std::size_t w = count < n ? count : n;
    std::atomic<std::uint64_t> counter{1};
    auto loop = [&](detail::Pairs<R>& out) {
        while (!stop.load(std::memory_order_acquire)) {
            const std::uint64_t i = counter.fetch_add(1, std::memory_order_relaxed);
            if (i >= n)
                break;
            if (auto r = detail::call_filter_job(job, i, stop))
                out.emplace_back(i, std::move(*r));
        }
    };
    detail::WorkerPool<R, decltype(loop)> pool(loop, w - 1);
    detail::WorkerList<R> own;
    try {
        auto first = detail::call_filter_job(job, 0, stop);
        if (!first)
            fault("runs until stop");
        own.pairs.emplace_back(0, std::move(*first));
        loop(own.pairs);
    } catch (...) {
        own.fault = std::current_exception();
    }
    stop.store(true, std::memory_order_release);
    return pool.join(own);
}

// Runs job(i) for the items 0..n-1 and returns the results in item order,
// exactly as a sequential run would.
template <class Job>
std::vector<detail::MapResult<Job>> parallel_map(std::size_t n, const Job& job) {
    using R = detail::MapResult<Job>;
    std::vector<R> out;
    if (n == 0)
        return out;
    const std::size_t count = worker_count();
    const std::size_t w = count < n ? count : n;
    if (w < 2) {
        out.reserve(n);
        for (std::uint64_t i = 0; i < n; ++i) out.push_back(job(i));
        return out;
    }
    std::atomic<std::uint64_t> counter{1};
    auto loop = [&](detail::Pairs<R>& list) {
        for (std::uint64_t i = counter.fetch_add(1, std::memory_order_relaxed); i < n;
             i = counter.fetch_add(1, std::memory_order_relaxed))
            list.emplace_back(i, job(i));
    };
    detail::WorkerPool<R, decltype(loop)> pool(loop, w - 1);
    detail::WorkerList<R> own;
    try {
        own.pairs.emplace_back(0, job(0));
        loop(own.pairs);
    } catch (...) {
        own.fault = std::current_exception();
    }
    detail::Pairs<R> pairs = pool.join(own);
    std::vector<std::optional<R>> slots(n);
    for (auto& [i, r] : pairs) {
        if (i >= n || slots[i])
            fault("parallel_map: item index out of place");
        slots[i].emplace(std::move(r));
    }
    out.reserve(n);
    for (auto& s : slots) {
        if (!s)
            fault("parallel_map: item without a result");
        out.push_back(std::move(*s));
    }
    return out;
}

// Splits the items 0..n-1 into stretches of `stretch` items (the last one
// shorter) and runs job(from, to) for each stretch [from, to) on the workers;
// the results come in stretch order, as parallel_map gives them.
template <class Job>
auto parallel_stretches(std::size_t n, std::size_t stretch, const Job& job) {
    if (stretch == 0) fault("parallel_stretches: empty stretches");
    return parallel_map((n + stretch - 1) / stretch, [&](std::uint64_t k) {
        return job(static_cast<std::size_t>(k * stretch), std::min<std::size_t>(n, (k + 1) * stretch));
    });
}

// Whether ok(i) holds for every item 0..n-1. Stretches of `stretch` items are
// judged on the workers, each in item order up to its first failure, and a
// stretch that begins after some failure was seen is not judged at all: the
// answer is the conjunction over all items for any number of workers. `ok`
// is called from several threads at once.
template <class Ok>
bool parallel_all_of(std::size_t n, std::size_t stretch, const Ok& ok) {
    std::atomic<bool> failed{false};
    parallel_stretches(n, stretch, [&](std::size_t from, std::size_t to) {
        if (failed.load(std::memory_order_relaxed)) return false;
        for (std::size_t i = from; i < to; ++i)
            if (!ok(i)) {
                failed.store(true, std::memory_order_relaxed);
                return false;
            }
        return true;
    });
    return !failed.load(std::memory_order_relaxed);
}

// Sorts `v` by `less` as std::stable_sort does: a stable sort's order is the
// only one in which the items ascend and equal ones keep their places, so the
// result does not depend on the threads. Pieces of at least `least` items are
// sorted on the workers and then merged in pairs, each merge on a worker (a
// merge takes the left piece's item of two equal ones first, which keeps the
// order stable). `less` is called from several threads at once.
template <class T, class Less>
void parallel_stable_sort(std::vector<T>& v, const Less& less, std::size_t least = 1 << 16) {
    const std::size_t n = v.size();
    std::size_t pieces = std::min(worker_count(), least == 0 ? n : n / least);
    if (pieces < 2) {
        std::stable_sort(v.begin(), v.end(), less);
        return;
    }
    std::vector<std::size_t> bounds(pieces + 1);
    for (std::size_t i = 0; i <= pieces; ++i) bounds[i] = n * i / pieces;
    const auto at = [](std::vector<T>& w, std::size_t i) { return w.begin() + static_cast<std::ptrdiff_t>(i); };
    parallel_map(pieces, [&](std::uint64_t i) {
        std::stable_sort(at(v, bounds[i]), at(v, bounds[i + 1]), less);
        return true;
    });
    std::vector<T> other;
    reserve_to_fill(other, n);  // its pages made present at once, not one fault at a time
    other.resize(n);
    while (pieces > 1) {
        const std::size_t pairs = (pieces + 1) / 2;
        parallel_map(pairs, [&](std::uint64_t k) {
            const std::size_t a = bounds[2 * k], mid = bounds[std::min(2 * k + 1, pieces)],
                              b = bounds[std::min(2 * k + 2, pieces)];
            std::merge(std::make_move_iterator(at(v, a)), std::make_move_iterator(at(v, mid)),
                       std::make_move_iterator(at(v, mid)), std::make_move_iterator(at(v, b)), at(other, a), less);
            return true;
        });
        std::vector<std::size_t> merged;
        for (std::size_t k = 0; k <= pieces; k += 2) merged.push_back(bounds[k]);
        if (merged.back() != n) merged.push_back(n);
        bounds = std::move(merged);
        pieces = bounds.size() - 1;
        v.swap(other);
    }
}

}  // namespace qel::facet
