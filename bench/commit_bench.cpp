// The commit step alone on the benchmark torus (BENCH_TRIANGLES triangles,
// 1,000,000 unless set). The model is the first polyhedron build, all plane
// faces, so it reaches the commit in seconds where the whole pipeline on 1M
// triangles takes many minutes. Times are CPU time (all threads) and elapsed
// time, as the commit writes the STEP text on the library's workers
// (QF_THREADS); the peak memory per input triangle is that of the whole
// process (read, weld, build and commit).
// With BENCH_STEP_OUT set to a path the STEP text is written there, so that
// speed work can show the text did not change.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <variant>

#include "commit.hpp"
#include "qel/facet/mesh/first_polyhedron.hpp"
#include "qel/facet/mesh/weld.hpp"
#include "qel/stl/stl.hpp"
#include "sample_part.hpp"
#include "topics.hpp"

namespace {

constexpr double tol_mm = 0.05;
constexpr double angle_deg = 1.0;

// The process's system CPU time so far: on a virtual machine most of it is
// the first touch of fresh pages, which the text alone needs hundreds of MB of.
double system_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) * 1e-6;
}

void commit_step() {
    const char* env = std::getenv("BENCH_TRIANGLES");
    const std::size_t n = env ? std::strtoull(env, nullptr, 10) : 1'000'000;
    dovrakin::State s;
    {
        auto read = qel::stl::read_stl(bench::torus_stl(n));
        const auto& mesh = std::get<qel::stl::Mesh>(read);
        s.mesh = dovrakin::LoadedMesh{mesh.name};
        s.positions.reserve(9 * mesh.triangles.size());
        for (const auto& t : mesh.triangles)
            for (const auto* p : {&t.p1, &t.p2, &t.p3}) s.positions.insert(s.positions.end(), p->begin(), p->end());
    }
    const std::size_t count = dovrakin::triangle_count(s);
    dovrakin::Model model;
    {
        qel::facet::FacetMesh welded = qel::facet::weld_positions(s.positions);
        model.polyhedron = qel::facet::build_polyhedron(welded.vertices, welded.triangles, tol_mm / 10);
        model.tri_origin = std::move(welded.origin);
    }
    model.tol_mm = tol_mm;
    model.angle = angle_deg;
    const double before_mb = bench::peak_mb();
    const double start = bench::cpu_seconds();
    const double system_start = system_seconds();
    const auto wall_start = std::chrono::steady_clock::now();
    const dovrakin::CommitOutputs out = dovrakin::commit_outputs(s, model);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    const double seconds = bench::cpu_seconds() - start;
    const double system = system_seconds() - system_start;
    bench::report("commit (triangles, CPU time)", count, seconds);
    bench::report("commit (triangles, elapsed time)", count, wall);
    const double per = 1048576.0 / static_cast<double>(count);
    std::printf("commit: %.2f us per triangle elapsed, %.2f us of CPU time; %u faces, %zu edges, %zu vertices, "
                "%zu bytes of STEP text\n",
                wall * 1e6 / static_cast<double>(count), seconds * 1e6 / static_cast<double>(count), out.stats[5],
                model.polyhedron.edges.size(), model.polyhedron.vertices.size(), out.step.size());
    std::printf("of which system time (page faults): %.2f us per triangle\n", system * 1e6 / static_cast<double>(count));
    std::printf("peak memory: %.0f bytes per triangle before the commit, %.0f after\n", before_mb * per,
                bench::peak_mb() * per);
    if (const char* path = std::getenv("BENCH_STEP_OUT")) {
        std::FILE* f = std::fopen(path, "wb");
        bool written = f && std::fwrite(out.step.data(), 1, out.step.size(), f) == out.step.size();
        if (f && std::fclose(f) != 0) written = false;
        if (!written) std::fprintf(stderr, "could not write %s\n", path);
    }
}

const bench::Topic topic{"commit", "the commit step on the first polyhedron build of the benchmark torus, CPU time",
                         commit_step};

}  // namespace
