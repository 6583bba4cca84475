/*
 * Turns labelled triangle meshes into polyhedra with curved faces. Each generator computes node
 * positions ring by ring, lays two triangles per cell, and pushes a label for each triangle in the
 * same order as the triangles. The shared builder then makes one face per surface from the
 * triangles with that label and derives the loops from their unpaired sides. Labels and triangles
 * are matched by index alone, so a change to the order of one must be made to the other. The band
 * options move some cells to a neighbouring face without moving a vertex.
 */
#include "seam_solids.hpp"

#include <cmath>
#include <map>
#include <numbers>
#include <set>

#include "qel/core/fault.hpp"

namespace qel::test {

using facet::Id;
using step::Vec3;

facet::Polyhedron labelled_solid(facet::Points vertices, std::vector<facet::Triangle> triangles,
                                 const std::vector<unsigned>& labels, const std::vector<step::Surface>& surfaces) {
    facet::Polyhedron p(std::move(vertices));
    p.triangles = std::move(triangles);
    // The surface list fixes the number and order of the faces; labels needs one entry per
    // triangle, as it is read for each.
    for (unsigned k = 0; k < surfaces.size(); ++k) {
        std::vector<Id> tris;
        std::set<std::pair<Id, Id>> sides;
        for (Id t = 0; t < p.triangles.size(); ++t)
            if (labels[t] == k) {
                tris.push_back(t);
                for (int i = 0; i < 3; ++i) sides.emplace(p.triangles[t][i], p.triangles[t][(i + 1) % 3]);
            }
        std::map<Id, Id> next;
        // A side shared by two triangles of this face occurs in both directions and cancels. What
        // remains is the boundary, kept as a map from node to successor.
        for (const auto& [a, b] : sides)
            if (!sides.contains({b, a})) {
                // Where two patches of a face touch at one node, that node has two successors and
                // the map could hold just one of them.
                if (next.contains(a)) qel::fault("a pinched boundary");
                next[a] = b;
            }
        std::vector<std::vector<Id>> loops;
        while (!next.empty()) {
            std::vector<Id> cycle{next.begin()->first};
            // The map is ordered, so the cycle begins at the smallest node left. at() throws if
            // the chain breaks off before it returns there.
            for (Id v = next.begin()->second; v != cycle.front(); v = next.at(v)) cycle.push_back(v);
            for (Id v : cycle) next.erase(v);
            loops.push_back(std::move(cycle));
        }
        facet::add_face_from_nodes(p, surfaces[k], loops, std::move(tris));
    }
    return p;
}

facet::Polyhedron elbow_solid(unsigned around, unsigned bend, unsigned split, bool band) {
    constexpr double M = 3, m = 1, pi = std::numbers::pi;
    // Stations 0, 1 on the first cylinder (y = -2, -1), 2 .. bend + 2 on the
    // torus, then two more on the second cylinder (x = -1, -2).
    const unsigned rings = bend + 5;
    const auto point = [&](unsigned i, unsigned j) -> Vec3 {
        const double phi = 2 * pi * i / around;
        const double radial = std::cos(phi), up = std::sin(phi);
        if (j < 2) return {M + m * radial, -2.0 + j, m * up};
        if (j <= bend + 2) {
            // Station 2 gives angle 0 and station bend + 2 gives pi / 2. These two rings also end
            // the cylinders, so torus and cylinders share their joint vertices.
            const double beta = pi / 2 * (j - 2) / bend;
            return {(M + m * radial) * std::cos(beta), (M + m * radial) * std::sin(beta), m * up};
        }
        return {-(j - bend - 2.0), M + m * radial, m * up};
    };
    const TubeMesh t = tube_mesh(around, rings, point);
    std::vector<unsigned> labels;
    for (unsigned j = 0; j + 1 < rings; ++j)
        for (unsigned i = 0; i < around; ++i) {
            const unsigned half = i < split ? 0 : 1;
            unsigned label = 0;
            // Rows lie between rings: with bend = 6, rows 0 and 1 are the first cylinder, 2 to 7
            // the torus, and 8 and 9 the second cylinder.
            if (j < 2 || (band && j == 2 && half == 0)) label = 1 + half;
            if (j >= bend + 2) label = 3 + half;
            labels.push_back(label);
            labels.push_back(label);
        }
    const step::Cylinder first{{M, 0, 0}, {0, 1, 0}, m};
    const step::Cylinder second{{0, M, 0}, {-1, 0, 0}, m};
    return labelled_solid(t.vertices, t.triangles, labels,
                          {step::Torus{{0, 0, 0}, {0, 0, 1}, M, m}, first, first, second, second});
}

facet::Polyhedron dome_solid(unsigned around, unsigned rows, unsigned split, bool band, double cyl_r) {
    constexpr double pi = std::numbers::pi;
    // Rings 0, 1 on the cylinder (z = -2, -1), ring 2 the equator, then the
    // latitude rows; the pole is one more vertex.
    const unsigned rings = rows + 2;
    const auto point = [&](unsigned i, unsigned j) -> Vec3 {
        const double phi = 2 * pi * i / around;
        if (j < 2) return {cyl_r * std::cos(phi), cyl_r * std::sin(phi), -2.0 + j};
        // Ring 2 lies at latitude 0 with radius 1 whatever cyl_r is; the last ring stays one step
        // below the pole. With rows = 4 the rings lie at 0, 22.5, 45 and 67.5 degrees.
        const double lat = pi / 2 * (j - 2) / rows;
        return {std::cos(lat) * std::cos(phi), std::cos(lat) * std::sin(phi), std::sin(lat)};
    };
    TubeMesh t = tube_mesh(around, rings, point);
    const Id pole = t.vertices.size();
    t.vertices.push_back({0, 0, 1});
    std::vector<unsigned> labels;
    for (unsigned j = 0; j + 1 < rings; ++j)
        for (unsigned i = 0; i < around; ++i) {
            const unsigned half = i < split ? 0 : 1;
            const unsigned label = (j < 2 || (band && j == 2 && half == 0)) ? 1 + half : 0;
            labels.push_back(label);
            labels.push_back(label);
        }
    // The fan comes after the tube cells in both lists, which keeps triangle and label indices in
    // step.
    for (unsigned i = 0; i < around; ++i) {
        t.triangles.push_back(qel::facet::triangle_of(t.node(i, rings - 1), t.node(i + 1, rings - 1), pole));
        labels.push_back(0);
    }
    const step::Cylinder cylinder{{0, 0, 0}, {0, 0, 1}, cyl_r};
    return labelled_solid(t.vertices, t.triangles, labels, {step::Sphere{{0, 0, 0}, 1}, cylinder, cylinder});
}

facet::Polyhedron torus_on_plane_solid(bool band) {
    constexpr double pi = std::numbers::pi;
    // The sheet spans a quarter turn and has 13 nodes per row for 12 cells, so it cannot use
    // tube_mesh, whose node ids wrap round.
    constexpr unsigned cells = 12, plane_rows = 5, torus_rows = 8, rows = plane_rows + torus_rows;
    facet::Points vertices;
    for (unsigned j = 0; j <= rows; ++j)
        for (unsigned i = 0; i <= cells; ++i) {
            const double beta = pi / 2 * i / cells;
            double radius = 0, z = 0;
            if (j <= plane_rows) {
                radius = 3 - 0.3 * (plane_rows - j);
            } else {
                // The angle runs from -pi / 2, at radius 3 and z = 0 on the contact circle, to 0,
                // at radius 4 and z = 1 on the outer equator.
                const double phi = -pi / 2 + pi / 2 * (j - plane_rows) / torus_rows;
                radius = 3 + std::cos(phi);
                z = 1 + std::sin(phi);
            }
            vertices.push_back({radius * std::cos(beta), radius * std::sin(beta), z});
        }
    std::vector<facet::Triangle> triangles;
    std::vector<unsigned> labels;
    for (unsigned j = 0; j < rows; ++j)
        for (unsigned i = 0; i < cells; ++i) {
            const Id a = j * (cells + 1) + i, b = a + 1, c = b + cells + 1, d = a + cells + 1;
            triangles.push_back(qel::facet::triangle_of(a, b, c));
            triangles.push_back(qel::facet::triangle_of(a, c, d));
            const unsigned label = (j < plane_rows || (band && j == plane_rows && i < cells / 2)) ? 1 : 0;
            labels.push_back(label);
            labels.push_back(label);
        }
    return labelled_solid(std::move(vertices), std::move(triangles), labels,
                          {step::Torus{{0, 0, 1}, {0, 0, 1}, 3, 1}, step::Plane{{0, 0, 0}, {0, 0, 1}}});
}

}  // namespace qel::test
