/*
 * Builds small plane-faced solids by adding mesh triangles and then the faces that list them by
 * index. The cube comes from a fixed table of sides, the prism from an outline whose caps are
 * fanned about an extra centre node. The remaining helpers supply an outline for the prism,
 * collect the ids of existing faces, and compare two solids table by table.
 */
#include "solid_builders.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>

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
    // Node order makes each square turn anticlockwise seen from outside, matching its listed
    // normal; both triangles keep that turn.
    for (const Side& side : sides) {
        const auto& n = side.nodes;
        const Id t = p.triangles.size();
        p.triangles.push_back(qel::facet::triangle_of(n[0], n[1], n[2]));
        p.triangles.push_back(qel::facet::triangle_of(n[0], n[2], n[3]));
        qel::facet::add_face_from_nodes(p, step::Plane{side.origin, side.normal}, {n}, {t, t + 1});
    }
    // The shared copy is separate from p.vertices, so later moves of the vertices leave it as it
    // was.
    p.orig = std::make_shared<const qel::facet::Points>(p.vertices);
    // Twelve triangles over six faces give 6.
    p.merged_tris = p.triangles.size() - p.faces.size();
    return p;
}

bool same_solid(const Polyhedron& a, const Polyhedron& b, std::string* what) {
    // Writes the name if the caller passed a string, and returns false so that each comparison can
    // return it directly.
    const auto differs = [what](const char* name) {
        if (what) *what = name;
        return false;
    };
    // Bit for bit, so that a NaN position equals its own copy.
    const auto same_bits = [](const qel::step::Vec3& x, const qel::step::Vec3& y) {
        // Comparing bits also makes 0.0 and -0.0 differ, which == would not.
        for (int k = 0; k < 3; ++k)
            if (std::bit_cast<std::uint64_t>(x[k]) != std::bit_cast<std::uint64_t>(y[k])) return false;
        return true;
    };
    // The form with both end iterators also fails when the vertex counts differ.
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

using step::Plane;
using step::Vec2;
using step::Vec3;
using qel::facet::Points;
using qel::facet::add_face_from_nodes;

Polyhedron prism_polyhedron(const std::vector<Vec2>& outline, double height) {
    const std::size_t n = outline.size();
    Points v;
    Vec2 c{0, 0};
    // The fan centre is the mean of the outline points. The outline must be star-shaped about this
    // point, or some cap triangles turn over.
    for (const Vec2& q : outline) c = {c[0] + q[0] / double(n), c[1] + q[1] / double(n)};
    for (double z : {0.0, height})
        for (const Vec2& q : outline) v.push_back({q[0], q[1], z});
    v.push_back({c[0], c[1], 0});
    v.push_back({c[0], c[1], height});
    Polyhedron p(std::move(v));
    const Id cb = 2 * n, ct = 2 * n + 1;
    auto tri = [&](Id a, Id b, Id d) {
        p.triangles.push_back(qel::facet::triangle_of(a, b, d));
        return Id(p.triangles.size() - 1);
    };
    std::vector<Id> bottom_tris, top_tris;
    std::vector<Id> bottom_loop, top_loop;
    for (std::size_t i = 0; i < n; ++i) {
        const Id j = (i + 1) % n;
        // The bottom fan takes j before i to face down, while the top fan keeps the outline's
        // direction.
        bottom_tris.push_back(tri(cb, j, i));
        top_tris.push_back(tri(ct, n + i, n + j));
        // Walks the outline backwards from node 0: for n = 4 it gives 0, 3, 2, 1.
        bottom_loop.push_back((n - i) % n);
        top_loop.push_back(n + i);
    }
    add_face_from_nodes(p, Plane{{0, 0, 0}, {0, 0, -1}}, {bottom_loop}, bottom_tris);
    add_face_from_nodes(p, Plane{{0, 0, height}, {0, 0, 1}}, {top_loop}, top_tris);
    for (std::size_t i = 0; i < n; ++i) {
        const Id j = (i + 1) % n;
        const Vec2 a = outline[i], b = outline[j];
        const double len = std::hypot(b[0] - a[0], b[1] - a[1]);
        // For an anticlockwise outline the edge turned clockwise points outwards: from (0,0) to
        // (2,0) the normal is (0,-1,0). Neighbouring points must differ, since the edge length is
        // the divisor.
        const Vec3 normal{(b[1] - a[1]) / len, -(b[0] - a[0]) / len, 0};
        // Braced lists are evaluated left to right, so side i gets triangles 2n + 2i and the one
        // after, behind the 2n cap triangles.
        add_face_from_nodes(p, Plane{{a[0], a[1], 0}, normal}, {{Id(i), j, n + j, n + i}},
                            {tri(i, j, n + j), tri(i, n + j, n + i)});
    }
    return p;
}

std::vector<Vec2> cam_outline(std::size_t n) {
    std::vector<Vec2> out;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = 2 * std::numbers::pi * double(i) / double(n);
        // The radius stays between 1.5 and 2.5, so the curve goes once round the origin,
        // anticlockwise; the first point is (2.3, 0).
        const double r = 2 + 0.3 * std::cos(3 * t) + 0.2 * std::sin(5 * t);
        out.push_back({r * std::cos(t), r * std::sin(t)});
    }
    return out;
}

qel::facet::FaceSet all_faces(const qel::facet::Polyhedron& p) {
    qel::facet::FaceSet out;
    // A slot in the face table can be empty; skipping it leaves the ids of the other faces
    // unchanged.
    for (qel::facet::Id f = 0; f < p.faces.size(); ++f)
        if (p.faces[f]) out.insert(f);
    return out;
}

}  // namespace qel::test
