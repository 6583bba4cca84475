#include "qel/facet/mesh/region_faces.hpp"

#include <algorithm>
#include <cmath>

#include "mesh/triangle_sides.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/large_arrays.hpp"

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
    std::vector<std::uint32_t> others;
    std::vector<std::vector<Id>> regions = grow_regions(p.vertices, triangles, tol, labels, others);
    // Each triangle's region, so that the loop walk tells open sides from the
    // neighbour across them. Triangles in no region keep an id no region has.
    std::vector<Id> region_of = large_vector(triangles.size(), static_cast<Id>(regions.size()));
    for (std::size_t r = 0; r < regions.size(); ++r)
        for (const Id t : regions[r]) region_of[t] = r;
    // Every region's loops first: each edge lies on two loop sides, so the edge
    // table and its map are sized once instead of growing face by face. The loops
    // of all regions are kept in one flat list: `nodes` holds their vertices,
    // `loop_ends` where each loop ends in it, `region_ends` where each region's
    // loops end in `loop_ends`.
    std::vector<Id> nodes;
    std::vector<std::size_t> loop_ends;
    std::vector<std::size_t> region_ends(regions.size());
    reserve_large(nodes, triangles.size() * 3 / 2);
    loop_ends.reserve(regions.size() + regions.size() / 8);
    BoundaryScratch scratch;
    for (std::size_t r = 0; r < regions.size(); ++r) {
        const std::vector<Id>& region = regions[r];
        if (region.size() == 1) {
            const Triangle& t = qel::at(triangles, region[0]);
            nodes.insert(nodes.end(), t.begin(), t.end());
            loop_ends.push_back(nodes.size());
        } else {
            const RegionNeighbours neighbours{others, region_of, r};
            boundary_loops(triangles, region, scratch, nodes, loop_ends, &neighbours);
        }
        region_ends[r] = loop_ends.size();
    }
    others = {};
    region_of = {};
    const std::size_t sides = nodes.size();
    reserve_large(p.edges, sides / 2 + 1);
    p.edge_map.reserve(sides / 2 + 1);
    // Regions without a loop give no face.
    std::size_t faces = 0;
    for (std::size_t r = 0; r < regions.size(); ++r) faces += region_ends[r] != (r == 0 ? 0 : region_ends[r - 1]);
    reserve_faces(p, faces);
    std::vector<std::vector<Id>> loops;  // one region's loops, its buffers reused from region to region
    std::size_t loop = 0;
    for (std::size_t r = 0; r < regions.size(); ++r) {
        const std::size_t count = region_ends[r] - loop;
        if (count == 0) continue;
        loops.resize(count);
        for (auto& l : loops) {
            const std::size_t from = loop == 0 ? 0 : loop_ends[loop - 1];
            l.assign(nodes.begin() + static_cast<std::ptrdiff_t>(from),
                     nodes.begin() + static_cast<std::ptrdiff_t>(loop_ends[loop]));
            start_at_smallest(l);
            ++loop;
        }

        // The last of equally large loops counts. Its Newell sum gives the
        // plane's normal as well.
        std::size_t largest = 0;
        double best = 0;
        step::Vec3 largest_sum{0, 0, 0};
        for (std::size_t i = 0; i < loops.size(); ++i) {
            const step::Vec3 sum = newell_sum(p.vertices, loops[i]);
            const double a = step::norm(sum) / 2;
            if (std::isnan(a)) fault("area is not a number");
            if (i == 0 || a >= best) {
                largest = i;
                best = a;
                largest_sum = sum;
            }
        }
        step::Vec3 origin{0, 0, 0};
        for (const Id v : loops[largest]) origin = step::add(origin, qel::at(p.vertices, v));
        origin = step::scale(origin, 1.0 / static_cast<double>(loops[largest].size()));
        const step::Plane plane{origin, step::unit_or_zero(largest_sum)};

        std::vector<Id>& region = regions[r];
        p.merged_tris += region.size() - 1;
        add_face_from_nodes(p, plane, loops, std::move(region));
    }
    return p;
}

}  // namespace qel::facet
