// dovrakin-bench: times the stages of a conversion on generated meshes of growing
// size and reports each stage's time and the process's peak memory after it.
//
//   dovrakin-bench [triangles ...]      (default: 10000 100000 1000000)
//   dovrakin-bench --sample OUT.stl     writes the sample part of tools/convert-sample
//   dovrakin-bench --mesh N OUT.stl     writes the benchmark mesh of about N triangles
//   dovrakin-bench --topic NAME ...     runs the named topic benchmarks (bench/*_bench.cpp)
//   dovrakin-bench --topics             lists them
//
// Every size runs in a child process of its own, so the peak memory reported for one
// size is not inflated by a larger one run before it. Stages run in table order on a
// shared context; a later stage (first build, pipeline, commit) is one more entry in
// `stages` that reads what the earlier ones left in the context.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "commit.hpp"
#include "qel/facet/mesh/first_polyhedron.hpp"
#include "qel/facet/mesh/weld.hpp"
#include "qel/facet/pipeline/driver.hpp"
#include "qel/stl/stl.hpp"
#include "sample_part.hpp"
#include "topics.hpp"

namespace {

// ---- the stages ----

// The settings of the conversion stages: the command-line host's defaults.
constexpr double tol_mm = 0.05;
constexpr double angle_deg = 1.0;
constexpr std::uint32_t run_flags = 0x2F;

struct Context {
    std::vector<std::uint8_t> file;
    qel::stl::Mesh mesh;
    qel::facet::FacetMesh welded;
    qel::facet::Polyhedron polyhedron;
    qel::facet::RecognitionResult result;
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

// As in convert, only the welded triangles' STL ids outlive the build.
void stage_first_build(Context& c) {
    c.polyhedron = qel::facet::build_polyhedron(c.welded.vertices, c.welded.triangles, tol_mm / 10);
    c.welded.vertices = decltype(c.welded.vertices)();
    c.welded.triangles = decltype(c.welded.triangles)();
}

void stage_pipeline(Context& c) { c.result = qel::facet::run_pipeline(c.polyhedron, tol_mm / 10, angle_deg, run_flags); }

// The commit step on a session record of its own (the mesh's display corners
// filled as mesh installation fills them).
void stage_commit(Context& c) {
    dovrakin::State s;
    s.positions.reserve(9 * c.mesh.triangles.size());
    for (const auto& t : c.mesh.triangles)
        for (const auto* p : {&t.p1, &t.p2, &t.p3}) s.positions.insert(s.positions.end(), p->begin(), p->end());
    s.mesh = dovrakin::LoadedMesh{std::move(c.mesh.name)};
    c.mesh.triangles = {};
    dovrakin::Model model{std::move(c.polyhedron), std::move(c.result), {}, std::move(c.welded.origin), tol_mm,
                          angle_deg};
    if (dovrakin::install_model(s, std::move(model)) < 0) std::fprintf(stderr, "commit refused the model\n");
}

// alloc, copy and parse through the C interface: the reader plus mesh installation.
void stage_parse(Context& c) {
    auto* alloc = export_of<std::uint8_t*(std::uint32_t)>(c, "alloc");
    auto* parse = export_of<std::int32_t(const std::uint8_t*, std::uint32_t)>(c, "parse");
    const auto size = static_cast<std::uint32_t>(c.file.size());
    std::uint8_t* buffer = alloc(size);
    std::memcpy(buffer, c.file.data(), size);
    if (parse(buffer, size) < 0) std::fprintf(stderr, "parse refused the generated mesh\n");
}

// The whole conversion through the C interface, after "parse (C)".
void stage_convert(Context& c) {
    auto* convert = export_of<std::int32_t(double, double, std::uint32_t)>(c, "convert");
    if (convert(tol_mm, angle_deg, run_flags) < 0) std::fprintf(stderr, "convert failed\n");
}

// Thinning the parsed mesh to a tenth of its triangles through the C interface.
void stage_decimate_to(Context& c) {
    auto* decimate_to = export_of<std::int32_t(double)>(c, "decimate_to");
    if (decimate_to(0.1) < 0) std::fprintf(stderr, "decimate_to failed\n");
}

struct Stage {
    const char* name;
    void (*run)(Context&);
};

const Stage stages[] = {
    {"read", stage_read},
    {"weld", stage_weld},
    {"first build", stage_first_build},
    {"pipeline", stage_pipeline},
    {"commit", stage_commit},
    {"parse (C)", stage_parse},
    {"convert (C)", stage_convert},
    {"decimate (C)", stage_decimate_to},
};
constexpr std::size_t stage_count = sizeof stages / sizeof stages[0];

struct Measure {
    double seconds = 0;
    double cpu_time = 0;  // the process's CPU time: steadier than wall time on a loaded machine
    double peak_mb = 0;
};

using bench::cpu_seconds;

using bench::peak_mb;

// Runs every stage on one mesh size in a child process; false when the child failed.
bool measure_size(std::size_t triangles, std::size_t& actual, Measure (&out)[stage_count], double& base_mb) {
    struct Sizes {
        std::size_t n;
        double base;
        Measure results[stage_count];
    } got{};
    const bool ok = bench::run_in_child(&got, sizeof got, [&](void* into) {
        Context c;
        c.file = bench::torus_stl(triangles);
        std::uint32_t count = 0;
        std::memcpy(&count, c.file.data() + 80, 4);
        Sizes m{};
        m.n = count;
        m.base = peak_mb();
        for (std::size_t s = 0; s < stage_count; ++s) {
            const auto start = std::chrono::steady_clock::now();
            const double cpu_start = cpu_seconds();
            stages[s].run(c);
            m.results[s].cpu_time = cpu_seconds() - cpu_start;
            m.results[s].seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            m.results[s].peak_mb = peak_mb();
        }
        std::memcpy(into, &m, sizeof m);
        return true;
    });
    actual = got.n;
    base_mb = got.base;
    std::copy(std::begin(got.results), std::end(got.results), std::begin(out));
    return ok;
}

// Writes `bytes` to `path`; the exit code of the program.
int write_file(const char* path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* out = std::fopen(path, "wb");
    const bool ok = out && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    if (!out || std::fclose(out) != 0 || !ok) {
        std::fprintf(stderr, "dovrakin-bench: cannot write %s\n", path);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--sample") == 0) {
        if (argc != 3) {
            std::fprintf(stderr, "usage: dovrakin-bench --sample OUT.stl\n");
            return 2;
        }
        return write_file(argv[2], bench::binary_stl(bench::sample_plate(), "dovrakin sample plate"));
    }
    if (argc >= 2 && std::strcmp(argv[1], "--mesh") == 0) {
        if (argc != 4) {
            std::fprintf(stderr, "usage: dovrakin-bench --mesh N OUT.stl\n");
            return 2;
        }
        return write_file(argv[3], bench::torus_stl(std::strtoull(argv[2], nullptr, 10)));
    }
    if (argc >= 2 && std::strcmp(argv[1], "--topics") == 0) {
        bench::list_topics();
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--topic") == 0) {
        bool ok = argc >= 3;
        for (int i = 2; i < argc; ++i) ok = bench::run_topic(argv[i]) && ok;
        return ok ? 0 : 1;
    }
    std::vector<std::size_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
    if (sizes.empty()) sizes = {10'000, 100'000, 1'000'000};

    std::printf("%-12s %10s %12s %10s %12s %10s\n", "stage", "triangles", "time ms", "ns/tri", "cpu ns/tri",
                "peak MB");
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
        std::printf("%-12s %10zu %12s %10s %12s %10.1f\n", "(mesh)", actual, "", "", "", base);
        std::array<double, stage_count> ns{};
        for (std::size_t s = 0; s < stage_count; ++s) {
            ns[s] = results[s].seconds * 1e9 / static_cast<double>(std::max<std::size_t>(actual, 1));
            const double cpu_ns = results[s].cpu_time * 1e9 / static_cast<double>(std::max<std::size_t>(actual, 1));
            std::printf("%-12s %10zu %12.2f %10.1f %12.1f %10.1f\n", stages[s].name, actual, results[s].seconds * 1e3,
                        ns[s], cpu_ns, results[s].peak_mb);
        }
        counts.push_back(actual);
        per_triangle.push_back(ns);
    }
    // Linear growth keeps the time per triangle flat: report largest over smallest.
    if (counts.size() >= 2) {
        std::printf("\ntime per triangle, %zu against %zu triangles:\n", counts.back(), counts.front());
        for (std::size_t s = 0; s < stage_count; ++s)
            std::printf("  %-12s x%.2f\n", stages[s].name, per_triangle.back()[s] / per_triangle.front()[s]);
    }
    return 0;
}
