// dovrakin-bench: times the stages of a conversion on generated meshes of growing
// size and reports each stage's time and the process's peak memory after it.
//
//   dovrakin-bench [triangles ...]      (default: 10000 100000 1000000)
//
// Every size runs in a child process of its own, so the peak memory reported for one
// size is not inflated by a larger one run before it. Stages run in table order on a
// shared context; a later stage (first build, pipeline, commit) is one more entry in
// `stages` that reads what the earlier ones left in the context.
#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qel/facet/mesh/first_polyhedron.hpp"
#include "qel/facet/mesh/weld.hpp"
#include "qel/stl/stl.hpp"

namespace {

// ---- the mesh ----

// A torus of n x n/2 quads (about `triangles` triangles), one closed shell, as binary STL.
std::vector<std::uint8_t> torus_stl(std::size_t triangles) {
    const auto n = static_cast<std::size_t>(std::max(4.0, std::round(std::sqrt(static_cast<double>(triangles)))));
    const std::size_t m = std::max<std::size_t>(3, n / 2);
    const double major = 50.0, minor = 15.0, two_pi = 6.283185307179586;
    auto point = [&](std::size_t i, std::size_t j) {
        const double u = two_pi * static_cast<double>(i % n) / static_cast<double>(n);
        const double v = two_pi * static_cast<double>(j % m) / static_cast<double>(m);
        const double w = major + minor * std::cos(v);
        return std::array<float, 3>{static_cast<float>(w * std::cos(u)), static_cast<float>(w * std::sin(u)),
                                    static_cast<float>(minor * std::sin(v))};
    };
    const std::uint32_t count = static_cast<std::uint32_t>(2 * n * m);
    std::vector<std::uint8_t> out(84 + 50 * static_cast<std::size_t>(count), 0);
    std::memcpy(out.data(), "dovrakin-bench torus", 20);
    std::memcpy(out.data() + 80, &count, 4);  // little-endian hosts
    std::uint8_t* record = out.data() + 84;
    auto put = [&](std::array<float, 3> a, std::array<float, 3> b, std::array<float, 3> c) {
        std::memcpy(record + 12, a.data(), 12);
        std::memcpy(record + 24, b.data(), 12);
        std::memcpy(record + 36, c.data(), 12);
        record += 50;
    };
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < m; ++j) {
            put(point(i, j), point(i + 1, j), point(i + 1, j + 1));
            put(point(i, j), point(i + 1, j + 1), point(i, j + 1));
        }
    }
    return out;
}

// ---- the stages ----

struct Context {
    std::vector<std::uint8_t> file;
    qel::stl::Mesh mesh;
    qel::facet::FacetMesh welded;
    qel::facet::Polyhedron first;
    void* core = nullptr;  // the shared library, loaded as a host loads it
};

template <class F>
F* export_of(Context& c, const char* name) {
    if (!c.core) c.core = dlopen(DOVRAKIN_CORE_PATH, RTLD_NOW | RTLD_LOCAL);
    void* symbol = c.core ? dlsym(c.core, name) : nullptr;
    if (!symbol) {
        std::fprintf(stderr, "cannot resolve %s in %s\n", name, DOVRAKIN_CORE_PATH);
        std::exit(1);
    }
    return reinterpret_cast<F*>(symbol);
}

void stage_read(Context& c) {
    auto result = qel::stl::read_stl(c.file);
    c.mesh = std::move(std::get<qel::stl::Mesh>(result));
}

void stage_weld(Context& c) { c.welded = qel::facet::weld_facets(c.mesh.triangles); }

// The first polyhedron of the welded mesh at 0.01 (0.1 mm), the working tolerance's scale.
void stage_build(Context& c) { c.first = qel::facet::build_polyhedron(c.welded.vertices, c.welded.triangles, 0.01); }

// alloc, copy and parse through the C interface: the reader plus mesh installation.
void stage_parse(Context& c) {
    auto* alloc = export_of<std::uint8_t*(std::uint32_t)>(c, "alloc");
    auto* parse = export_of<std::int32_t(const std::uint8_t*, std::uint32_t)>(c, "parse");
    const auto size = static_cast<std::uint32_t>(c.file.size());
    std::uint8_t* buffer = alloc(size);
    std::memcpy(buffer, c.file.data(), size);
    if (parse(buffer, size) < 0) std::fprintf(stderr, "parse refused the generated mesh\n");
}

struct Stage {
    const char* name;
    void (*run)(Context&);
};

const Stage stages[] = {
    {"read", stage_read},
    {"weld", stage_weld},
    {"build", stage_build},
    {"parse (C)", stage_parse},
};
constexpr std::size_t stage_count = sizeof stages / sizeof stages[0];

struct Measure {
    double seconds = 0;
    double peak_mb = 0;
};

double peak_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// Runs every stage on one mesh size in a child process; false when the child failed.
bool measure_size(std::size_t triangles, std::size_t& actual, Measure (&out)[stage_count], double& base_mb) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        close(fds[0]);
        Context c;
        c.file = torus_stl(triangles);
        std::uint32_t count = 0;
        std::memcpy(&count, c.file.data() + 80, 4);
        const std::size_t n = count;
        const double base = peak_mb();
        Measure results[stage_count];
        for (std::size_t s = 0; s < stage_count; ++s) {
            const auto start = std::chrono::steady_clock::now();
            stages[s].run(c);
            results[s].seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            results[s].peak_mb = peak_mb();
        }
        const bool ok = write(fds[1], &n, sizeof n) == sizeof n && write(fds[1], &base, sizeof base) == sizeof base &&
                        write(fds[1], results, sizeof results) == static_cast<ssize_t>(sizeof results);
        _exit(ok ? 0 : 1);
    }
    close(fds[1]);
    const bool read_ok = read(fds[0], &actual, sizeof actual) == sizeof actual &&
                         read(fds[0], &base_mb, sizeof base_mb) == sizeof base_mb &&
                         read(fds[0], out, sizeof out) == static_cast<ssize_t>(sizeof out);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return read_ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
    if (sizes.empty()) sizes = {10'000, 100'000, 1'000'000};

    std::printf("%-10s %10s %12s %10s %10s\n", "stage", "triangles", "time ms", "ns/tri", "peak MB");
    std::vector<std::size_t> counts;
    std::vector<std::array<double, stage_count>> per_triangle;
    for (std::size_t size : sizes) {
        std::size_t actual = 0;
        Measure results[stage_count];
        double base = 0;
        if (!measure_size(size, actual, results, base)) {
            std::fprintf(stderr, "the run of %zu triangles failed\n", size);
            return 1;
        }
        std::printf("%-10s %10zu %12s %10s %10.1f\n", "(mesh)", actual, "", "", base);
        std::array<double, stage_count> ns{};
        for (std::size_t s = 0; s < stage_count; ++s) {
            ns[s] = results[s].seconds * 1e9 / static_cast<double>(std::max<std::size_t>(actual, 1));
            std::printf("%-10s %10zu %12.2f %10.1f %10.1f\n", stages[s].name, actual, results[s].seconds * 1e3, ns[s],
                        results[s].peak_mb);
        }
        counts.push_back(actual);
        per_triangle.push_back(ns);
    }
    // Linear growth keeps the time per triangle flat: report largest over smallest.
    if (counts.size() >= 2) {
        std::printf("\ntime per triangle, %zu against %zu triangles:\n", counts.back(), counts.front());
        for (std::size_t s = 0; s < stage_count; ++s)
            std::printf("  %-10s x%.2f\n", stages[s].name, per_triangle.back()[s] / per_triangle.front()[s]);
    }
    return 0;
}
