/*
 * Assembles small models by appending vertices and triangles to a Polyhedron, then binding them
 * into faces with add_face_from_nodes, which takes the surface, the border loops and the triangle
 * ids. Each id is noted just before its push, while it still equals the size of the list. Border
 * loops run the same way as the triangle edges along them.
 */
#include "retooth_solids.hpp"

#include <cmath>
#include <numbers>

namespace qel::test {

using facet::Id;

// Id{j} makes the product run in Id. With cols = 3, vertex (1, 2) is 2 * 4 + 1 = 9.
Id grid_vertex(unsigned cols, unsigned i, unsigned j) { return Id{j} * (cols + 1) + i; }

facet::Polyhedron grid_pair(unsigned cols, unsigned rows, unsigned split) {
    facet::Points pts;
    for (unsigned j = 0; j <= rows; ++j)
        for (unsigned i = 0; i <= cols; ++i) pts.push_back({double(i), double(j), 0.0});
    facet::Polyhedron p(pts);
    std::vector<Id> left, right;
    for (unsigned j = 0; j < rows; ++j)
        for (unsigned i = 0; i < cols; ++i) {
            const Id v00 = grid_vertex(cols, i, j), v10 = grid_vertex(cols, i + 1, j);
            const Id v11 = grid_vertex(cols, i + 1, j + 1), v01 = grid_vertex(cols, i, j + 1);
            auto& side = i < split ? left : right;
            side.push_back(p.triangles.size());
            p.triangles.push_back(qel::facet::triangle_of(v00, v10, v11));
            side.push_back(p.triangles.size());
            p.triangles.push_back(qel::facet::triangle_of(v00, v11, v01));
        }
    // Walks the rectangle anticlockwise; each run leaves out its last corner, which starts the
    // next run. For cols = 2 and rows = 1, outline(0, 1) gives 0, 1, 4, 3. The column at split is
    // climbed by the left loop and descended by the right one.
    auto outline = [&](unsigned x0, unsigned x1) {
        std::vector<Id> cyc;
        for (unsigned i = x0; i < x1; ++i) cyc.push_back(grid_vertex(cols, i, 0));
        for (unsigned j = 0; j < rows; ++j) cyc.push_back(grid_vertex(cols, x1, j));
        for (unsigned i = x1; i > x0; --i) cyc.push_back(grid_vertex(cols, i, rows));
        for (unsigned j = rows; j > 0; --j) cyc.push_back(grid_vertex(cols, x0, j));
        return cyc;
    };
    const step::Surface plane = step::Plane{{0, 0, 0}, {0, 0, 1}};
    facet::add_face_from_nodes(p, plane, {outline(0, split)}, left);
    facet::add_face_from_nodes(p, plane, {outline(split, cols)}, right);
    return p;
}

Id add_tube(facet::Polyhedron& p, unsigned n, double cx, double cy, double node_r, double h,
            const step::Surface& surface) {
    const Id base = p.vertices.size();
    for (unsigned k = 0; k < 2; ++k)
        for (unsigned i = 0; i < n; ++i) {
            const double a = 2 * std::numbers::pi * i / n;
            p.vertices.push_back({cx + node_r * std::cos(a), cy + node_r * std::sin(a), k * h});
        }
    std::vector<Id> tris, bottom, top;
    for (unsigned i = 0; i < n; ++i) {
        const Id b0 = base + i, b1 = base + (i + 1) % n, t0 = b0 + n, t1 = b1 + n;
        tris.push_back(p.triangles.size());
        p.triangles.push_back(qel::facet::triangle_of(b0, b1, t1));
        tris.push_back(p.triangles.size());
        p.triangles.push_back(qel::facet::triangle_of(b0, t1, t0));
        bottom.push_back(b0);
        // Runs against the bottom ring, since the triangles cross the top edge from t1 to t0: n =
        // 4 and base = 0 give 7, 6, 5, 4.
        top.push_back(base + n + (n - 1 - i));
    }
    return facet::add_face_from_nodes(p, surface, {bottom, top}, tris);
}

step::HeightField flat_field(double x0, double y0, double w, double z) {
    step::HeightField f;
    f.origin = {x0, y0, z};
    f.x = {1, 0, 0};
    f.y = {0, 1, 0};
    f.u = {0, w};
    f.v = {0, w};
    f.nu = 4;
    f.nv = 4;
    // Holds nu * nv = 16 zeros, as z already sits in the origin.
    f.h.assign(16, 0.0);
    return f;
}

}  // namespace qel::test
