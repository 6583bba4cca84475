// Round finding on a plate drilled with 400 holes of 32 facets (12,800 hole
// facets), once on the calling thread alone and once with 8 worker threads:
// the seed detections, re-measures and profile refits spread over the workers.
#include <cstdlib>
#include <string>
#include <vector>

#include "qel/facet/mesh/first_polyhedron.hpp"
#include "qel/facet/rounds/find_shapes.hpp"
#include "support/mesh_builders.hpp"
#include "topics.hpp"

namespace {

void find_shapes_topic() {
    using namespace qel;
    const facet::FacetMesh mesh = test::plate_with_holes_mesh(400, 32, 10, 3, 4);
    const std::vector<facet::Triangle> tris(mesh.triangles.begin(), mesh.triangles.end());
    const facet::Polyhedron solid = facet::build_polyhedron(mesh.vertices, tris, 0.005);
    const facet::Provider provider = facet::build_provider(solid);
    for (const char* threads : {"1", "8"}) {
        setenv("QF_THREADS", threads, 1);
        std::size_t found = 0;
        const double seconds = bench::time_of([&] { found = facet::find_shapes(solid.faces, provider, 0.005, 1).size(); });
        const std::string label = std::string("find_shapes, 400 drilled holes, QF_THREADS=") + threads + " (rounds)";
        bench::report(label.c_str(), found, seconds);
    }
    unsetenv("QF_THREADS");
}

const bench::Topic topic{"find_shapes", "round finding on a plate with 400 drilled holes at 1 and 8 threads",
                         find_shapes_topic};

}  // namespace
