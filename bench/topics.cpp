/*
 * Keeps a table of named benchmarks, filled by Topic constructors, and runs one by name in a
 * forked child. That child prints its own rows, while the parent waits and turns the exit status
 * into true or false. run_in_child forks in the same way for a single piece of work, but passes
 * its result back through a pipe.
 */
#include "topics.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <vector>

namespace bench {
namespace {

struct Entry {
    const char* name;
    const char* what;
    TopicRun run;
};

// The local static is built on first use, so Topic objects in other files can register in whatever
// order static initialisation takes.
std::vector<Entry>& registry() {
    static std::vector<Entry> entries;
    return entries;
}

}  // namespace

Topic::Topic(const char* name, const char* what, TopicRun run) { registry().push_back({name, what, run}); }

double peak_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void report(const char* label, unsigned long long count, double seconds) {
    std::printf("%-36s %10llu %12.2f %10.1f\n", label, count, seconds * 1e3, peak_mb());
    std::fflush(stdout);
}

bool run_in_child(void* out, std::size_t size, const std::function<bool(void*)>& work) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        close(fds[0]);
        std::vector<unsigned char> bytes(size);
        const bool ok = work(bytes.data()) && write(fds[1], bytes.data(), size) == static_cast<ssize_t>(size);
        _exit(ok ? 0 : 1);
    }
    // With this copy of the write end closed, read returns 0 if the child exits without writing,
    // instead of blocking forever.
    close(fds[1]);
    const bool read_ok = read(fds[0], out, size) == static_cast<ssize_t>(size);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return read_ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool run_topic(const char* name) {
    for (const Entry& e : registry()) {
        if (std::strcmp(e.name, name) != 0) continue;
        std::printf("%s: %s\n%-36s %10s %12s %10s\n", e.name, e.what, "row", "count", "time ms", "peak MB");
        // Flushed before the fork, or the child would inherit the buffered heading and print it
        // again.
        std::fflush(stdout);
        const pid_t child = fork();
        if (child < 0) return false;
        if (child == 0) {
            e.run();
            // _exit does not flush stdio, so buffered rows would be lost without this.
            std::fflush(stdout);
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    std::fprintf(stderr, "unknown topic %s (see --topics)\n", name);
    return false;
}

void list_topics() {
    for (const Entry& e : registry()) std::printf("%-20s %s\n", e.name, e.what);
}

}  // namespace bench
