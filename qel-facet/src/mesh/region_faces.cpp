#include "qel/facet/mesh/region_faces.hpp"

#include <algorithm>
#include <cmath>

#include "mesh/triangle_sides.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/large_arrays.hpp"
#include "qel/facet/parallel/parallel.hpp"

namespace qel::facet {

namespace {

// Rotates the loop so that it starts at the first occurrence of its smallest id.
void start_at_smallest(std::span<Id> loop) {
    std::rotate(loop.begin(), std::min_element(loop.begin(), loop.end()), loop.end());
}

// Meshes of this many triangles or more walk their regions in parts on the
// workers, a part for about kPartTriangles of them, at most kMostParts.
constexpr std::size_t kPartsFrom = 65536;
constexpr std::size_t kPartTriangles = 8192;
constexpr std::size_t kMostParts = 64;

// How many loop sides ahead of the one being added the edge map is read.
constexpr std::size_t kPrefetchSides = 24;

// The loops and planes of the regions first..last-1: the loops' vertex ids
// one after another in `nodes`, each starting at its smallest id, with
// `loop_ends` where each loop ends and `region_ends` where each region's
// loops end in `loop_ends`; one plane per region that has a loop.
struct RegionPart {
    std::vector<Id> nodes;
    std::vector<std::size_t> loop_ends;
    std::vector<std::size_t> region_ends;
    std::vector<step::Plane> planes;
};

// Room for the part of regions first..last-1, taken on the calling thread so
// that it comes from its heap and not the workers'. A region's loops have at
// most three sides per triangle and at least three sides each, so the part
// never outgrows it; pages never written are never claimed.
RegionPart part_room(const std::vector<std::vector<Id>>& regions, std::size_t first, std::size_t last) {
    RegionPart out;
    std::size_t triangle_count = 0;
    for (std::size_t r = first; r < last; ++r) triangle_count += regions[r].size();
    reserve_large(out.nodes, 3 * triangle_count);
    reserve_large(out.loop_ends, triangle_count + 1);
    out.region_ends.resize(last - first);
    out.planes.reserve(last - first);
    return out;
}

void region_part(const Points& vertices, std::span<const Triangle> triangles,
                 const std::vector<std::vector<Id>>& regions, std::span<const std::uint32_t> others,
                 std::span<const Id> region_of, std::size_t first, std::size_t last, RegionPart& out) {
    BoundaryScratch scratch;
    for (std::size_t r = first; r < last; ++r) {
        const std::size_t loops_before = out.loop_ends.size();
        const std::vector<Id>& region = regions[r];
        if (region.size() == 1) {
            const Triangle& t = qel::at(triangles, region[0]);
            out.nodes.insert(out.nodes.end(), t.begin(), t.end());
            out.loop_ends.push_back(out.nodes.size());
        } else {
            const RegionNeighbours neighbours{others, region_of, r};
            boundary_loops(triangles, region, scratch, out.nodes, out.loop_ends, &neighbours);
        }
        out.region_ends[r - first] = out.loop_ends.size();
        if (out.loop_ends.size() == loops_before) continue;

        // Each loop starts at its smallest id. The last of equally large loops
        // counts; its Newell sum gives the plane's normal as well.
        std::size_t largest = 0;
        double best = 0;
        step::Vec3 largest_sum{0, 0, 0};
        for (std::size_t i = loops_before; i < out.loop_ends.size(); ++i) {
            const std::size_t from = i == 0 ? 0 : out.loop_ends[i - 1];
            const std::span<Id> loop(out.nodes.data() + from, out.loop_ends[i] - from);
            start_at_smallest(loop);
            const step::Vec3 sum = newell_sum(vertices, loop);
            const double a = step::norm(sum) / 2;
            if (std::isnan(a)) fault("area is not a number");
            if (i == loops_before || a >= best) {
                largest = i;
                best = a;
                largest_sum = sum;
            }
        }
        const std::size_t from = largest == 0 ? 0 : out.loop_ends[largest - 1];
        step::Vec3 origin{0, 0, 0};
        for (std::size_t j = from; j < out.loop_ends[largest]; ++j) origin = step::add(origin, qel::at(vertices, out.nodes[j]));
        origin = step::scale(origin, 1.0 / static_cast<double>(out.loop_ends[largest] - from));
        out.planes.push_back(step::Plane{origin, step::unit_or_zero(largest_sum)});
    }
}

}  // namespace

Polyhedron faces_from_regions(Points vertices, std::span<const Triangle> triangles, double tol,
                              const Labels* labels, KnownSides* known) {
    Polyhedron p(std::move(vertices));
    std::vector<std::uint32_t> others;
    std::vector<std::vector<Id>> regions = grow_regions(p.vertices, triangles, tol, labels, others, known);
    // Each triangle's region, so that the loop walk tells open sides from the
    // neighbour across them. Triangles in no region keep an id no region has.
    std::vector<Id> region_of = large_vector(triangles.size(), static_cast<Id>(regions.size()));
    for (std::size_t r = 0; r < regions.size(); ++r)
        for (const Id t : regions[r]) region_of[t] = r;
    // Every region's loops and plane first, each region on its own: a large
    // mesh's regions are walked in parts on the workers (runs of regions with
    // about as many triangles each), each part reading
    // only the shared tables, and the parts are taken in region order, so the
    // faces are the same for any worker count. Each edge lies on two loop
    // sides, so the edge table and its map are then sized once instead of
    // growing face by face.
    const std::size_t part_count =
        triangles.size() < kPartsFrom ? 1 : std::min(kMostParts, triangles.size() / kPartTriangles);
    std::vector<RegionPart> parts;
    const std::vector<std::size_t> bounds = triangle_share_bounds(regions, part_count);
    parts.reserve(part_count);
    for (std::size_t k = 0; k < part_count; ++k) parts.push_back(part_room(regions, bounds[k], bounds[k + 1]));
    const auto walk = [&](std::uint64_t k) {
        region_part(p.vertices, triangles, regions, others, region_of, bounds[k], bounds[k + 1], parts[k]);
        return char{0};
    };
    if (part_count == 1)
        walk(0);
    else
        parallel_map(part_count, walk);
    others = {};
    region_of = {};
    std::size_t sides = 0, faces = 0;
    for (const RegionPart& part : parts) {
        sides += part.nodes.size();
        faces += part.planes.size();
    }
    reserve_large(p.edges, sides / 2 + 1);
    p.edge_map.reserve(sides / 2 + 1);
    // Regions without a loop give no face.
    reserve_faces(p, faces);
    std::vector<std::vector<Id>> loops;  // one region's loops, its buffers reused from region to region
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const RegionPart& part = parts[k];
        std::size_t loop = 0, face = 0;
        // The edge map is far larger than the caches and its slots are met in
        // no order: the slots of the sides kPrefetchSides ahead are asked for
        // early. Neighbouring nodes of two loops make a pair no side has; its
        // slot is only loaded in vain.
        std::size_t ahead = 0;
        for (std::size_t r = bounds[k]; r < bounds[k + 1]; ++r) {
            const std::size_t count = part.region_ends[r - bounds[k]] - loop;
            if (count == 0) continue;
            const std::size_t until = std::min(part.nodes.size(), part.loop_ends[loop + count - 1] + kPrefetchSides);
            for (ahead = std::max(ahead, std::size_t{1}); ahead < until; ++ahead)
                p.edge_map.prefetch(pair_key(part.nodes[ahead - 1], part.nodes[ahead]));
            loops.resize(count);
            for (auto& l : loops) {
                const std::size_t from = loop == 0 ? 0 : part.loop_ends[loop - 1];
                l.assign(part.nodes.begin() + static_cast<std::ptrdiff_t>(from),
                         part.nodes.begin() + static_cast<std::ptrdiff_t>(part.loop_ends[loop]));
                ++loop;
            }
            std::vector<Id>& region = regions[r];
            p.merged_tris += region.size() - 1;
            add_face_from_nodes(p, part.planes[face++], loops, std::move(region));
        }
    }
    return p;
}

}  // namespace qel::facet
