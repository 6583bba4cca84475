// The first polyhedron build alone on the benchmark torus (BENCH_TRIANGLES
// triangles, 1,000,000 unless set), timed in CPU time, so that its cost per
// triangle can be followed without running the whole pipeline.
#include <cstdlib>
#include <utility>

#include "qel/facet/mesh/first_polyhedron.hpp"
#include "qel/facet/mesh/weld.hpp"
#include "qel/stl/stl.hpp"
#include "sample_part.hpp"
#include "topics.hpp"

namespace {

void first_build() {
    const char* env = std::getenv("BENCH_TRIANGLES");
    const std::size_t n = env ? std::strtoull(env, nullptr, 10) : 1'000'000;
    auto read = qel::stl::read_stl(bench::torus_stl(n));
    const auto& mesh = std::get<qel::stl::Mesh>(read);
    auto welded = qel::facet::weld_facets(mesh.triangles);
    // As the conversion does it: the build takes over the welded tables.
    const double start = bench::cpu_seconds();
    const auto p = qel::facet::build_polyhedron(std::move(welded.vertices), std::move(welded.triangles), 0.005);
    bench::report("first build (triangles, CPU time)", mesh.triangles.size(), bench::cpu_seconds() - start);
}

const bench::Topic topic{"first_build", "the first polyhedron build of the benchmark torus, CPU time", first_build};

}  // namespace
