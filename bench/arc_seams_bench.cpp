// The arc-seam pass on plates drilled with 100 and 400 holes of 32 facets: the
// plate goes through the whole pipeline without the pass (QF_NO_ARC_SEAMS),
// then the pass alone is timed on what that left, at 1 and 8 worker threads.
// Each hole gives the pass two rim runs on the plate faces that hold all the
// hole loops, so the crossing tests grow with the holes on one face.
#include <cstdlib>
#include <string>
#include <vector>

#include "qel/facet/arcs/arc_seams.hpp"
#include "qel/facet/mesh/first_polyhedron.hpp"
#include "qel/facet/pipeline/driver.hpp"
#include "support/mesh_builders.hpp"
#include "topics.hpp"

namespace {

constexpr double kTol = 0.005;
constexpr double kAngle = 1;

void arc_seams_topic() {
    using namespace qel;
    for (const unsigned holes : {100u, 400u}) {
        const facet::FacetMesh mesh = test::plate_with_holes_mesh(holes, 32, 10, 3, 4);
        const std::vector<facet::Triangle> tris(mesh.triangles.begin(), mesh.triangles.end());
        for (const char* threads : {"1", "8"}) {
            setenv("QF_THREADS", threads, 1);
            setenv("QF_NO_ARC_SEAMS", "", 1);
            facet::Polyhedron solid = facet::build_polyhedron(mesh.vertices, tris, kTol);
            facet::run_pipeline(solid, kTol, kAngle, 0x2F);
            unsetenv("QF_NO_ARC_SEAMS");
            std::uint64_t runs = 0;
            const double seconds = bench::time_of([&] { runs = facet::arc_seams(solid, kTol); });
            bench::report(("arc_seams, " + std::to_string(holes) + " holes, QF_THREADS=" + threads + " (runs)").c_str(),
                          runs, seconds);
        }
    }
    unsetenv("QF_THREADS");
}

const bench::Topic topic{"arc_seams", "the arc-seam pass alone on plates with 100 and 400 holes", arc_seams_topic};

}  // namespace
