/*
 * Doubles the outline nodes at heights h and 0, makes a face per cycle on top, and finds the
 * outline as the top sides without a reverse, from which it derives the walls and then the bottom.
 */
#include "slab_solids.hpp"

#include <map>
#include <set>

#include "qel/facet/mesh/planar_regions.hpp"

namespace qel::test {

using qel::facet::Id;

qel::facet::Polyhedron slab(const std::vector<step::Vec2>& nodes, const std::vector<std::vector<Id>>& cycles,
                            double h) {
    // Top nodes come first, so node a + n lies straight below node a.
    qel::facet::Points v;
    for (const auto& [x, y] : nodes) v.push_back({x, y, h});
    for (const auto& [x, y] : nodes) v.push_back({x, y, 0});
    qel::facet::Polyhedron p(std::move(v));
    const Id n = nodes.size();
    std::set<std::pair<Id, Id>> sides;
    for (const auto& c : cycles)
        for (std::size_t i = 0; i < c.size(); ++i) sides.insert({c[i], c[(i + 1) % c.size()]});
    for (const auto& c : cycles) {
        p.triangles.push_back(qel::facet::triangle_of(c[0], c[1], c[2]));
        qel::facet::add_face_from_nodes(p, step::Plane{p.vertices[c[0]], {0, 0, 1}}, {c}, {p.triangles.size() - 1});
    }
    std::map<Id, Id> next;  // the outline: sides without a reverse
    // One successor is kept per node, so the outline must pass through a node once at most.
    for (const auto& [a, b] : sides)
        if (!sides.contains({b, a})) next[a] = b;
    for (const auto& [a, b] : next) {
        // The wall runs from b to a, against the top face's side, so that its normal points
        // outwards.
        const std::vector<Id> wall{b, a, a + n, b + n};
        const step::Plane plane{p.vertices[a], qel::facet::newell_normal(p.vertices, wall)};
        qel::facet::add_face_from_nodes(p, plane, {wall}, {});
    }
    std::vector<Id> bottom;
    // Inserting at the front reverses the outline, as the bottom is seen from below.
    for (Id a = next.begin()->first;;) {
        bottom.insert(bottom.begin(), a + n);
        a = next.at(a);
        if (a == next.begin()->first) break;
    }
    qel::facet::add_face_from_nodes(p, step::Plane{p.vertices[bottom[0]], {0, 0, -1}}, {bottom}, {});
    return p;
}

}  // namespace qel::test
