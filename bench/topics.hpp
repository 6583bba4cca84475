// Topic benchmarks: a subsystem times its own work in a file of its own
// (bench/<topic>_bench.cpp) and registers it here, so that adding a row needs
// no edit of the stage benchmark. `dovrakin-bench --topic NAME` runs one topic
// in a child process (its peak memory is its own); `--topics` lists them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>

namespace bench {

using TopicRun = void (*)();

// Registers a topic at static initialisation: `const bench::Topic t{"name", "what it times", run};`.
struct Topic {
    Topic(const char* name, const char* what, TopicRun run);
};

// The process's peak resident memory so far, in megabytes.
double peak_mb();

// Prints one result row: label, count, wall time, and the peak memory so far.
void report(const char* label, unsigned long long count, double seconds);

// The process's CPU time so far, in seconds: steadier than wall time on a loaded machine.
double cpu_seconds();

// Wall time of one call of `f`, in seconds.
template <class F>
double time_of(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs `work` in a child process, which fills the `size` bytes at `out` (plain
// data) and hands them back through a pipe; false when the child failed or
// `work` returned false.
bool run_in_child(void* out, std::size_t size, const std::function<bool(void*)>& work);

// Runs the named topic in a child process; false when it is unknown or failed.
bool run_topic(const char* name);
void list_topics();

}  // namespace bench
