// Reading and welding the 1M-triangle benchmark torus on one core, and the peak
// memory of its whole conversion through the C interface. Times are the calling
// thread's CPU time, so a loaded machine does not inflate them.
#include <dlfcn.h>
#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The file is made first; reading and welding then run once, on fresh memory as in
// a host's first conversion. The page faults show how much of the time is the
// first touch of new memory rather than the work itself.
void read_weld() {
    const std::vector<std::uint8_t> file = bench::torus_stl(mesh_size);
    const double file_mb = bench::peak_mb();
    const long faults = minor_faults();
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
    std::printf("read + weld: %.2f M triangles/s on one core; %ld page faults; %zu vertices\n",
                n / (read_s + weld_s) / 1e6, minor_faults() - faults, welded.vertices.size());
    std::printf("peak memory added: read %.0f, weld %.0f bytes per triangle\n",
                (read_mb - file_mb) * 1048576.0 / n, (bench::peak_mb() - read_mb) * 1048576.0 / n);
}

template <class F>
F* core_export(void* core, const char* name) {
    void* symbol = core ? dlsym(core, name) : nullptr;
    if (!symbol) {
        std::fprintf(stderr, "cannot resolve %s in %s\n", name, DOVRAKIN_CORE_PATH);
        std::exit(1);
    }
    return reinterpret_cast<F*>(symbol);
}

// alloc, parse and convert at the host's defaults, as a host calls them; the
// generated file is released once it sits in the library's buffer.
void convert_peak() {
    void* core = dlopen(DOVRAKIN_CORE_PATH, RTLD_NOW | RTLD_LOCAL);
    auto* alloc = core_export<std::uint8_t*(std::uint32_t)>(core, "alloc");
    auto* parse = core_export<std::int32_t(const std::uint8_t*, std::uint32_t)>(core, "parse");
    auto* convert = core_export<std::int32_t(double, double, std::uint32_t)>(core, "convert");
    std::uint32_t size = 0;
    std::uint8_t* buffer = nullptr;
    {
        const std::vector<std::uint8_t> file = bench::torus_stl(mesh_size);
        size = static_cast<std::uint32_t>(file.size());
        buffer = alloc(size);
        if (!buffer) std::exit(1);
        std::memcpy(buffer, file.data(), size);
    }
    const double start_mb = bench::peak_mb();
    std::int32_t triangles = 0;
    const double parse_s = bench::time_of([&] { triangles = parse(buffer, size); });
    if (triangles <= 0) std::exit(1);
    bench::report("parse (C)", static_cast<unsigned long long>(triangles), parse_s);
    std::int32_t status = 0;
    const double convert_s = bench::time_of([&] { status = convert(0.05, 1.0, 0x2F); });
    if (status < 0) std::fprintf(stderr, "convert failed\n");
    bench::report("convert (C)", static_cast<unsigned long long>(triangles), convert_s);
    std::printf("peak memory: %.0f bytes per input triangle (%.1f MB before parse)\n",
                bench::peak_mb() * 1024.0 * 1024.0 / triangles, start_mb);
}

const bench::Topic read_weld_topic{"read_weld", "reading and welding a 1M-triangle binary STL, CPU time of one core",
                                   read_weld};
const bench::Topic convert_peak_topic{"convert_peak", "peak memory of converting a 1M-triangle binary STL (C interface)",
                                      convert_peak};

}  // namespace
