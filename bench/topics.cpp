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

bool run_topic(const char* name) {
    for (const Entry& e : registry()) {
        if (std::strcmp(e.name, name) != 0) continue;
        std::printf("%s: %s\n%-36s %10s %12s %10s\n", e.name, e.what, "row", "count", "time ms", "peak MB");
        std::fflush(stdout);
        const pid_t child = fork();
        if (child < 0) return false;
        if (child == 0) {
            e.run();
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
