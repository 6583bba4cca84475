// Tori end to end on a ring torus of 224 x 224 quads (R 25 mm, r 5 mm), at 1
// and 8 worker threads: the torus driver on the rounds that round finding
// gives for the mesh, and the first polyhedron with the whole pipeline, which
// finds the rounds, runs the driver and writes the torus face in stage B.
#include <cstdlib>
#include <string>
#include <vector>

#include "facet/torus_fixtures.hpp"
#include "qel/facet/rewrite/provider.hpp"
#include "qel/facet/rounds/find_shapes.hpp"
#include "qel/facet/mesh/first_polyhedron.hpp"
#include "qel/facet/pipeline/driver.hpp"
#include "qel/facet/torus/torus_driver.hpp"
#include "topics.hpp"

namespace {

constexpr int kQuads = 224;
constexpr double kTol = 0.005;
constexpr double kAngle = 1;

// The ring torus as a closed mesh of n x n quads, two triangles each, wound outwards.
void torus_mesh(std::vector<qel::step::Vec3>& vertices, std::vector<qel::facet::Triangle>& triangles, int n) {
    const qel::test::TorusGeom geom{{0, 0, 0}, {0, 0, 1}, 2.5, 0.5};
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) vertices.push_back(geom.point(360.0 * i / n, 360.0 * j / n));
    const auto at = [n](int i, int j) { return static_cast<qel::facet::Id>((i % n) * n + j % n); };
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            triangles.push_back(qel::facet::triangle_of(at(i, j), at(i + 1, j), at(i + 1, j + 1)));
            triangles.push_back(qel::facet::triangle_of(at(i, j), at(i + 1, j + 1), at(i, j + 1)));
        }
}

void torus_topic() {
    using namespace qel;
    std::vector<step::Vec3> vertices;
    std::vector<facet::Triangle> triangles;
    torus_mesh(vertices, triangles, kQuads);
    const facet::Polyhedron planar = facet::build_polyhedron(vertices, triangles, kTol);
    const facet::Provider provider = facet::build_provider(planar);
    const std::vector<facet::Shape> rounds = facet::find_shapes(planar.faces, provider, kTol, kAngle);

    for (const char* threads : {"1", "8"}) {
        setenv("QF_THREADS", threads, 1);
        const std::string tail = ", QF_THREADS=" + std::string(threads);
        facet::TorusResult found;
        const double detect = bench::time_of([&] { found = facet::detect_tori(provider, rounds, kTol); });
        bench::report(("detect_tori on the rounds of a 224 x 224 torus" + tail + " (tori)").c_str(), found.tori.size(),
                      detect);

        facet::RecognitionResult result;
        const double convert = bench::time_of([&] {
            facet::Polyhedron solid = facet::build_polyhedron(vertices, triangles, kTol);
            result = facet::run_pipeline(solid, kTol, kAngle, 0x0F);
        });
        bench::report(("conversion of a 224 x 224 torus mesh" + tail + " (tori)").c_str(), result.tori, convert);
    }
    unsetenv("QF_THREADS");
}

const bench::Topic topic{"torus", "detect_tori and the conversion of a 224 x 224 torus at 1 and 8 threads", torus_topic};

}  // namespace
