// Reading and welding the 1M-triangle benchmark torus on one core, with the peak
// memory each adds. Times are the calling thread's CPU time, so a loaded machine
// does not inflate them.
#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <variant>

#include "qel/facet/mesh/weld.hpp"
#include "qel/stl/stl.hpp"
#include "sample_part.hpp"
#include "topics.hpp"

namespace {

constexpr std::size_t mesh_size = 1'000'000;

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

template <class F>
double cpu_time_of(F&& f) {
    const double start = cpu_seconds();
    f();
    return cpu_seconds() - start;
}

long minor_faults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// The calling thread's time in the kernel: on fresh memory, mostly its first touch.
double kernel_seconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_stime.tv_sec) + 1e-6 * static_cast<double>(usage.ru_stime.tv_usec);
}

// The file is made first; reading and welding then run once, on fresh memory as in
// a host's first conversion. The page faults show how much of the time is the
// first touch of new memory rather than the work itself.
void read_weld() {
    const std::vector<std::uint8_t> file = bench::torus_stl(mesh_size);
    const double file_mb = bench::peak_mb();
    const long faults = minor_faults();
    const double kernel = kernel_seconds();
    qel::stl::ReadResult read;
    const double read_s = cpu_time_of([&] { read = qel::stl::read_stl(file); });
    const auto& triangles = std::get<qel::stl::Mesh>(read).triangles;
    bench::report("read (CPU)", triangles.size(), read_s);
    const double read_mb = bench::peak_mb();
    qel::facet::FacetMesh welded;
    const double weld_s = cpu_time_of([&] { welded = qel::facet::weld_facets(triangles); });
    bench::report("weld (CPU)", triangles.size(), weld_s);
    bench::report("read + weld (CPU)", triangles.size(), read_s + weld_s);
    const double n = static_cast<double>(triangles.size());
    std::printf("read + weld: %.2f M triangles/s on one core; %ld page faults, %.1f ms in the kernel; %zu vertices\n",
                n / (read_s + weld_s) / 1e6, minor_faults() - faults, 1e3 * (kernel_seconds() - kernel),
                welded.vertices.size());
    std::printf("peak memory added: read %.0f, weld %.0f bytes per triangle\n",
                (read_mb - file_mb) * 1048576.0 / n, (bench::peak_mb() - read_mb) * 1048576.0 / n);
}

const bench::Topic read_weld_topic{"read_weld", "reading and welding a 1M-triangle binary STL, CPU time of one core",
                                   read_weld};

}  // namespace
