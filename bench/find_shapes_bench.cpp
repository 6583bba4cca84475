// Round finding on a plate drilled with 400 holes of 32 facets (12,800 hole
// facets), once on the calling thread alone and once with 8 worker threads:
// the seed detections, re-measures and profile refits spread over the workers.
// The hole corners are moved along their circles by up to a fifth of a facet,
// as a CAD export's uneven steps would, so that facet areas differ and the
// seed order (largest first) goes from hole to hole rather than round one hole
// at a time.
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "qel/facet/mesh/first_polyhedron.hpp"
#include "qel/facet/rounds/find_shapes.hpp"
#include "support/mesh_builders.hpp"
#include "topics.hpp"

namespace {

constexpr double kCell = 10;
constexpr double kRadius = 3;
constexpr unsigned kSides = 32;

// Every corner on a hole's circle turned about the hole's axis by a fixed,
// uneven share of the facet step.
void uneven_corners(qel::facet::FacetMesh& mesh) {
    const double step = 2 * std::numbers::pi / kSides;
    for (auto& p : mesh.vertices) {
        const double cx = (std::floor(p[0] / kCell) + 0.5) * kCell, cy = kCell / 2;
        const double dx = p[0] - cx, dy = p[1] - cy;
        if (std::fabs(std::hypot(dx, dy) - kRadius) > 1e-9) continue;
        // The same turn for the corner's top and bottom vertex: keyed by hole and corner.
        const double a0 = std::atan2(dy, dx);
        const double corner = std::floor(p[0] / kCell) * kSides + std::round(a0 / step);
        const double a = a0 + 0.2 * step * std::sin(corner * 2.39996);  // golden-angle spread
        p[0] = cx + kRadius * std::cos(a);
        p[1] = cy + kRadius * std::sin(a);
    }
}

void find_shapes_topic() {
    using namespace qel;
    facet::FacetMesh mesh = test::plate_with_holes_mesh(400, kSides, kCell, kRadius, 4);
    uneven_corners(mesh);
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
