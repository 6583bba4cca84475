#include "qel/facet/mesh/region_faces.hpp"

#include <algorithm>
#include <cmath>

#include "qel/core/fault.hpp"

namespace qel::facet {

namespace {

// Rotates the loop so that it starts at the first occurrence of its smallest id.
void start_at_smallest(std::vector<Id>& loop) {
    std::rotate(loop.begin(), std::min_element(loop.begin(), loop.end()), loop.end());
}

}  // namespace

Polyhedron faces_from_regions(Points vertices, std::span<const Triangle> triangles, double tol,
                              const Labels* labels) {
    Polyhedron p(std::move(vertices));
    for (auto& region : grow_regions(p.vertices, triangles, tol, labels)) {
        std::vector<std::vector<Id>> loops;
        if (region.size() == 1) {
            const Triangle& t = qel::at(triangles, region[0]);
            loops.push_back({t[0], t[1], t[2]});
        } else {
            loops = boundary_edges(triangles, region);
        }
        if (loops.empty()) continue;
        for (auto& loop : loops) start_at_smallest(loop);

        // The last of equally large loops counts.
        std::size_t largest = 0;
        double best = 0;
        for (std::size_t i = 0; i < loops.size(); ++i) {
            const double a = newell_area(p.vertices, loops[i]);
            if (std::isnan(a)) fault("area is not a number");
            if (i == 0 || a >= best) {
                largest = i;
                best = a;
            }
        }
        step::Vec3 origin{0, 0, 0};
        for (const Id v : loops[largest]) origin = step::add(origin, qel::at(p.vertices, v));
        origin = step::scale(origin, 1.0 / static_cast<double>(loops[largest].size()));
        const step::Plane plane{origin, newell_normal(p.vertices, loops[largest])};

        p.merged_tris += region.size() - 1;
        add_face_from_nodes(p, plane, loops, std::move(region));
    }
    return p;
}

}  // namespace qel::facet
