// Touching bodies kept apart. Two bodies of one mesh that touch along an edge
// weld into one chain of vertices there, and that side has four triangles;
// bodies that touch at a point share a vertex. Left so, the planar regions
// grow from one body into the other across the side (two coplanar faces that
// meet at the edge become one face whose loop passes the edge's ends twice),
// and the faces of both bodies share edges, so they come out as one solid. A
// closed body is given its own copies of the vertices it shares: from then on
// it shares no side, edge or vertex with another body, and every later step
// keeps it apart.
#include "mesh/touching_bodies.hpp"

#include <map>
#include <numeric>

#include "mesh/triangle_sides.hpp"
#include "qel/core/smallest_root_groups.hpp"
#include "qel/core/fault.hpp"

namespace qel::facet {

namespace {
constexpr std::uint32_t kNoGroup = ~std::uint32_t{0};
}  // namespace

std::size_t part_touching_bodies(Points& vertices, std::vector<Triangle>& triangles,
                                 std::optional<KnownSides>* keep) {
    const std::size_t n = triangles.size();
    std::vector<bool> listed(n);
    for (std::size_t t = 0; t < n; ++t) listed[t] = distinct_corners(triangles[t]);
    SideMap sides(triangles, listed, vertices.size());
    std::vector<std::uint32_t> others = sides.others();
    const auto kept = [&] {
        if (keep) keep->emplace(KnownSides{std::move(sides), std::move(others), vertices.size()});
        return std::size_t{0};
    };

    // Groups through sides of exactly two triangles; the root is the smallest triangle.
    core::SmallestRootGroups<std::uint32_t> groups(n);
    const auto root = [&](std::uint32_t t) { return groups.root(t); };
    for (std::uint32_t t = 0; t < n; ++t)
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t u = others[3 * std::size_t{t} + k];
            if (u != SideMap::kNoOther && u != SideMap::kManyOthers) groups.join(t, u);
        }
    // One group for the whole mesh (every sample of a single part) ends here.
    std::uint32_t first = kNoGroup;
    bool several = false;
    for (std::uint32_t t = 0; t < n && !several; ++t) {
        if (!listed[t]) continue;
        if (first == kNoGroup) first = root(t);
        several = root(t) != first;
    }
    if (!several) return kept();

    // A group is closed when each of its sides is had by two of its own triangles.
    std::vector<char> open(n, 0);
    for (std::uint32_t t = 0; t < n; ++t) {
        if (!listed[t]) continue;
        const std::uint32_t g = root(t);
        const auto t_sides = sides_of(triangles[t]);
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t u = others[3 * std::size_t{t} + k];
            if (u == SideMap::kNoOther) {
                open[g] = 1;
            } else if (u == SideMap::kManyOthers) {
                std::size_t own = 0;
                for (const std::uint32_t w : sides.at(t_sides[k][0], t_sides[k][1])) own += root(w) == g ? 1 : 0;
                if (own != 2) open[g] = 1;
            }
        }
    }
    // The first group to use a vertex keeps it; each other closed group gets a copy.
    std::vector<std::uint32_t> owner(vertices.size(), kNoGroup);
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> copy_of;  // (vertex, group) -> copy
    const std::size_t before = vertices.size();
    for (std::uint32_t t = 0; t < n; ++t) {
        if (!listed[t]) continue;
        const std::uint32_t g = root(t);
        for (std::uint32_t& c : triangles[t]) {
            std::uint32_t& keeper = qel::at(owner, c);
            if (keeper == kNoGroup) keeper = g;
            if (keeper == g || open[g]) continue;
            const auto [it, fresh] = copy_of.try_emplace({c, g}, corner_of(vertices.size()));
            if (fresh) vertices.push_back(step::Vec3(vertices[c]));
            c = it->second;
        }
    }
    if (vertices.size() == before) return kept();
    return vertices.size() - before;
}

}  // namespace qel::facet
