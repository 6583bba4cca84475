#include "solid_builders.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>

namespace qel::test {

using qel::facet::Id;
using qel::facet::Polyhedron;

Polyhedron cube_polyhedron(double size) {
    const double s = size;
    Polyhedron p(qel::facet::Points{
        {0, 0, 0}, {s, 0, 0}, {s, s, 0}, {0, s, 0}, {0, 0, s}, {s, 0, s}, {s, s, s}, {0, s, s}});
    struct Side {
        std::vector<Id> nodes;
        step::Vec3 origin, normal;
    };
    const std::vector<Side> sides{
        {{0, 3, 2, 1}, {0, 0, 0}, {0, 0, -1}}, {{4, 5, 6, 7}, {0, 0, s}, {0, 0, 1}},
        {{0, 1, 5, 4}, {0, 0, 0}, {0, -1, 0}}, {{2, 3, 7, 6}, {0, s, 0}, {0, 1, 0}},
        {{0, 4, 7, 3}, {0, 0, 0}, {-1, 0, 0}}, {{1, 2, 6, 5}, {s, 0, 0}, {1, 0, 0}},
    };
    for (const Side& side : sides) {
        const auto& n = side.nodes;
        const Id t = p.triangles.size();
        p.triangles.push_back({n[0], n[1], n[2]});
        p.triangles.push_back({n[0], n[2], n[3]});
        qel::facet::add_face_from_nodes(p, step::Plane{side.origin, side.normal}, {n}, {t, t + 1});
    }
    p.orig = std::make_shared<const qel::facet::Points>(p.vertices);
    p.merged_tris = p.triangles.size() - p.faces.size();
    return p;
}

bool same_solid(const Polyhedron& a, const Polyhedron& b, std::string* what) {
    const auto differs = [what](const char* name) {
        if (what) *what = name;
        return false;
    };
    // Bit for bit, so that a NaN position equals its own copy.
    const auto same_bits = [](const qel::step::Vec3& x, const qel::step::Vec3& y) {
        for (int k = 0; k < 3; ++k)
            if (std::bit_cast<std::uint64_t>(x[k]) != std::bit_cast<std::uint64_t>(y[k])) return false;
        return true;
    };
    if (!std::equal(a.vertices.begin(), a.vertices.end(), b.vertices.begin(), b.vertices.end(), same_bits))
        return differs("vertices");
    if (a.edges != b.edges) return differs("edges");
    if (a.faces != b.faces) return differs("faces");
    if (a.tris != b.tris) return differs("tris");
    if (a.triangles != b.triangles) return differs("triangles");
    if (a.edge_map != b.edge_map) return differs("edge_map");
    if (a.arc_map != b.arc_map) return differs("arc_map");
    if (a.merged_tris != b.merged_tris) return differs("merged_tris");
    return true;
}

}  // namespace qel::test
