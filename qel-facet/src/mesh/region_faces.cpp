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
    std::vector<std::vector<Id>> regions = grow_regions(p.vertices, triangles, tol, labels);
    // Every region's loops first: each edge lies on two loop sides, so the edge
    // table and its map are sized once instead of growing face by face.
    std::vector<std::vector<std::vector<Id>>> region_loops(regions.size());
    std::size_t sides = 0;
    for (std::size_t r = 0; r < regions.size(); ++r) {
        const std::vector<Id>& region = regions[r];
        auto& loops = region_loops[r];
        if (region.size() == 1) {
            const Triangle& t = qel::at(triangles, region[0]);
            loops.push_back({t[0], t[1], t[2]});
        } else {
            loops = boundary_edges(triangles, region);
        }
        for (const auto& loop : loops) sides += loop.size();
    }
    p.edges.reserve(sides / 2 + 1);
    p.edge_map.reserve(sides / 2 + 1);
    p.faces.reserve(regions.size());
    p.tris.reserve(regions.size());
    for (std::size_t r = 0; r < regions.size(); ++r) {
        std::vector<Id>& region = regions[r];
        std::vector<std::vector<Id>> loops = std::move(region_loops[r]);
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
