// Grid patches of parametric surfaces as small solids for the remodel tests.
#pragma once

#include <cmath>
#include <functional>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/segment/piece_fits.hpp"

namespace qel::test {

// A patch of n x n quads (two triangles each) over (u, v) in [u0, u1] x
// [v0, v1] of the surface point f(u, v): triangles 0 .. 2 n^2 - 1, listed in
// `tris`, with their normal and area table. No faces.
struct Patch {
    facet::Polyhedron p;
    std::vector<facet::Id> tris;
    facet::TriangleInfos infos;
};

inline Patch grid_patch(const std::function<step::Vec3(double, double)>& f, double u0, double u1, double v0,
                        double v1, unsigned n = 6) {
    facet::Points pts;
    for (unsigned i = 0; i <= n; ++i)
        for (unsigned j = 0; j <= n; ++j) pts.push_back(f(u0 + (u1 - u0) * i / n, v0 + (v1 - v0) * j / n));
    Patch out{facet::Polyhedron(std::move(pts)), {}, {}};
    const auto id = [n](unsigned i, unsigned j) { return facet::Id{i * (n + 1) + j}; };
    for (unsigned i = 0; i < n; ++i)
        for (unsigned j = 0; j < n; ++j) {
            out.p.triangles.push_back(qel::facet::triangle_of(id(i, j), id(i + 1, j), id(i + 1, j + 1)));
            out.p.triangles.push_back(qel::facet::triangle_of(id(i, j), id(i + 1, j + 1), id(i, j + 1)));
        }
    for (facet::Id t = 0; t < out.p.triangles.size(); ++t) out.tris.push_back(t);
    out.infos = facet::triangle_infos(out.p, out.tris);
    return out;
}

// A strip of the cylinder of radius r about the z axis, `sweep` radians wide
// about the x axis, z from -2 to 3.
inline Patch cylinder_strip(double r, double sweep, unsigned n = 6) {
    return grid_patch([r](double t, double z) { return step::Vec3{r * std::cos(t), r * std::sin(t), z}; },
                      -sweep / 2, sweep / 2, -2, 3, n);
}

}  // namespace qel::test
