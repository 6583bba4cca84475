// The merge passes that give fillets and balls their pieces back, on many feet
// of filleted bosses in one model: each foot is a torus strip (R 10, r 2, 48
// segments) with two coaxial cylinder rows and a cone row beside it, as stage B
// leaves a fillet recognised in part; each ball is a sphere band whose top row
// is a plane piece. Timed: the round-row join, the shared-plane cut and the
// row-ring dissolving on the feet, the sphere-piece absorption on the balls.
#include <cstdint>
#include <vector>

#include "qel/facet/passes/round_rows.hpp"
#include "qel/facet/passes/row_faces.hpp"
#include "qel/facet/passes/sphere_pieces.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "support/round_solids.hpp"
#include "topics.hpp"

namespace {

using namespace qel;
using facet::Id;

constexpr unsigned kCopies = 300;
constexpr unsigned kSegments = 48;
constexpr double kSpacing = 30;  // between the axes of neighbouring copies
constexpr double kTol = 0.05;

// `copies` of the revolved mesh side by side along x, each with the labels and
// surfaces `surfaces(dx, copy)` gives; labels of copy k are shifted by k times
// the number of surfaces of one copy.
template <class Surfaces>
facet::Polyhedron side_by_side(const test::RevolvedMesh& one, const facet::Labels& labels, unsigned copies,
                               Surfaces surfaces) {
    test::RevolvedMesh all;
    facet::Labels all_labels;
    std::vector<step::Surface> all_surfaces;
    for (unsigned k = 0; k < copies; ++k) {
        const double dx = kSpacing * k;
        test::RevolvedMesh copy = one;
        for (auto& v : copy.vertices) v[0] += dx;
        const std::vector<step::Surface> own = surfaces(dx, copy);
        const Id base = all.vertices.size();
        const std::uint64_t first = all_surfaces.size();
        all.vertices.insert(all.vertices.end(), copy.vertices.begin(), copy.vertices.end());
        for (const auto& t : copy.triangles) all.triangles.push_back(qel::facet::triangle_of(base + t[0], base + t[1], base + t[2]));
        for (std::uint64_t l : labels) all_labels.push_back(first + l);
        all_surfaces.insert(all_surfaces.end(), own.begin(), own.end());
    }
    return test::labelled_solid(all, all_labels, all_surfaces);
}

facet::Polyhedron feet(unsigned copies) {
    const auto m = test::revolved_mesh(test::arc_profile(10, 0, 2, -60, 60, 8), kSegments);
    const auto labels = test::row_labels(m, 0, {1, 2, 3, 3, 3, 3, 4, 4}, 5);
    return side_by_side(m, labels, copies, [](double dx, const test::RevolvedMesh& copy) {
        const step::Vec3 c{dx, 0, 0};
        return std::vector<step::Surface>{test::cap_plane(copy, false), step::Cylinder{c, {0, 0, 1}, 11},
                                          step::Cylinder{c, {0, 0, 1}, 11.8}, step::Torus{c, {0, 0, 1}, 10, 2},
                                          step::Cone{c, {0, 0, 1}, 9, -0.5}, test::cap_plane(copy, true)};
    });
}

facet::Polyhedron balls(unsigned copies) {
    const auto m = test::revolved_mesh(test::arc_profile(0, 0, 10, -60, 60, 12), kSegments);
    const auto labels = test::row_labels(m, 0, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2}, 3);
    return side_by_side(m, labels, copies, [](double dx, const test::RevolvedMesh& copy) {
        return std::vector<step::Surface>{test::cap_plane(copy, false), step::Sphere{{dx, 0, 0}, 10},
                                          step::Plane{{dx, 0, 8}, {0, 0, 1}}, test::cap_plane(copy, true)};
    });
}

void merge_passes() {
    facet::Polyhedron p = feet(kCopies);
    const auto tris = p.triangles.size();
    facet::RecognitionResult result;
    result.cylinders = 2 * kCopies;
    result.cones = kCopies;
    result.tori = kCopies;
    double seconds = bench::time_of([&] { facet::join_round_rows(p, kTol, result); });
    bench::report("join_round_rows on 300 fillet feet (rows left)", result.cylinders + result.cones, seconds);
    seconds = bench::time_of([&] { facet::cut_shared_planes(p, kTol); });
    bench::report("cut_shared_planes on the joined feet (triangles)", tris, seconds);
    seconds = bench::time_of([&] { facet::dissolve_row_planes(p, kTol); });
    bench::report("dissolve_row_planes on the joined feet (triangles)", tris, seconds);

    facet::Polyhedron b = balls(kCopies);
    facet::RecognitionResult spheres;
    spheres.spheres = kCopies;
    seconds = bench::time_of([&] {
        const std::vector<Id> bad = facet::bad_edges(b.faces);
        facet::EdgeFaces incidence = facet::edge_faces(b.faces);
        facet::absorb_sphere_pieces(b, facet::EdgeIdSet(bad.begin(), bad.end()), kTol, spheres, incidence);
    });
    bench::report("absorb_sphere_pieces on 300 balls with a plane piece (triangles)", b.triangles.size(), seconds);
}

const bench::Topic topic{"merge_passes", "round rows joined, shared planes cut, row rings dissolved, sphere pieces "
                                         "absorbed on 300 fillet feet and balls",
                         merge_passes};

}  // namespace
