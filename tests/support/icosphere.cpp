/*
 * Builds a sphere mesh by repeated subdivision of an icosahedron. Each level replaces the whole
 * triangle list, while the vertex list only grows, so earlier indices stay valid. One level takes
 * 12 vertices and 20 triangles to 42 and 80.
 */
#include "icosphere.hpp"

#include "qel/facet/polyhedron.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace qel::test {

qel::facet::FacetMesh icosphere_mesh(unsigned levels, double radius) {
    using step::Vec3;
    qel::facet::FacetMesh m;
    const double g = (1 + std::sqrt(5.0)) / 2;
    // Rescales a point to length radius before storing it, so corners and midpoints alike lie on
    // the sphere.
    auto push = [&](Vec3 p) {
        const double k = radius / std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        m.vertices.push_back({p[0] * k, p[1] * k, p[2] * k});
        return static_cast<std::uint64_t>(m.vertices.size() - 1);
    };
    for (const Vec3& p : {Vec3{-1, g, 0}, Vec3{1, g, 0}, Vec3{-1, -g, 0}, Vec3{1, -g, 0}, Vec3{0, -1, g},
                          Vec3{0, 1, g}, Vec3{0, -1, -g}, Vec3{0, 1, -g}, Vec3{g, 0, -1}, Vec3{g, 0, 1},
                          Vec3{-g, 0, -1}, Vec3{-g, 0, 1}})
        push(p);
    m.triangles = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
                   {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
                   {3, 8, 9},  {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
    for (unsigned level = 0; level < levels; ++level) {
        std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t> mids;
        // Two triangles meet at an edge and name its ends in opposite orders; the sorted key gives
        // both the same midpoint, which keeps the shell closed.
        auto mid = [&](std::uint64_t a, std::uint64_t b) {
            const auto key = std::minmax(a, b);
            auto it = mids.find(key);
            if (it != mids.end()) return it->second;
            // These references are read in full before push can reallocate the vertices.
            const Vec3 &p = m.vertices[a], &q = m.vertices[b];
            const std::uint64_t v = push({(p[0] + q[0]) / 2, (p[1] + q[1]) / 2, (p[2] + q[2]) / 2});
            mids.emplace(key, v);
            return v;
        };
        std::vector<std::array<std::uint32_t, 3>> next;
        for (const auto& t : m.triangles) {
            const std::uint64_t a = mid(t[0], t[1]), b = mid(t[1], t[2]), c = mid(t[2], t[0]);
            // All four children keep the parent's winding, so normals stay outward.
            next.push_back(qel::facet::triangle_of(t[0], a, c));
            next.push_back(qel::facet::triangle_of(t[1], b, a));
            next.push_back(qel::facet::triangle_of(t[2], c, b));
            next.push_back(qel::facet::triangle_of(a, b, c));
        }
        m.triangles = std::move(next);
    }
    for (std::uint64_t i = 0; i < m.triangles.size(); ++i) m.origin.push_back(i);
    return m;
}

}  // namespace qel::test
