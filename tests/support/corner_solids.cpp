/*
 * Meshes a box with rounded edges and corners in two ways, and lists the ideal surfaces of its 26
 * regions. Both meshes give each triangle a region label, and box_surfaces pushes its surfaces in
 * label order, so a label serves as an index into that list. The numbering is therefore written
 * down three times, in region_label, ball_hull_box and box_surfaces, and must be changed in all of
 * them together. Vertices are shared through maps keyed by integers, never by comparing
 * coordinates, which keeps the shells closed.
 */
#include "corner_solids.hpp"

#include <algorithm>
#include <cmath>
#include <map>

namespace qel::test {
namespace {

using facet::Id;

// Counts the axes on which q lies outside the inner box: one means a flat side, two an edge, three
// a corner. A coordinate equal to the limit counts as inside. For an edge, k is the axis it runs
// along: inside in x, beyond at +y and -z gives 6 + 0 + 2 + 0 = 8.
unsigned region_label(const std::array<double, 3>& q, const std::array<double, 3>& a) {
    int beyond = 0;
    for (int k = 0; k < 3; ++k) beyond += std::abs(q[k]) > a[k];
    auto sign = [](double x) { return x > 0 ? 1u : 0u; };
    if (beyond == 1)
        for (unsigned k = 0; k < 3; ++k)
            if (std::abs(q[k]) > a[k]) return 2 * k + sign(q[k]);
    if (beyond == 2)
        for (unsigned k = 0; k < 3; ++k)
            if (std::abs(q[k]) <= a[k]) return 6 + 4 * k + 2 * sign(q[(k + 1) % 3]) + sign(q[(k + 2) % 3]);
    return 18 + 4 * sign(q[0]) + 2 * sign(q[1]) + sign(q[2]);
}

}  // namespace

RoundedBox rounded_box(std::array<double, 3> a, std::array<double, 3> r, unsigned m, unsigned n) {
    RoundedBox box;
    const double rm = std::max({r[0], r[1], r[2]});
    std::array<std::vector<double>, 3> g;
    for (int k = 0; k < 3; ++k) {
        // The rounded zones have the width of the largest radius on each axis, even where r[k] is
        // smaller; r[k] comes in when the node is projected. The second and third loops start at 1
        // because the node at their start is already there, which leaves 2 m + n + 1 nodes.
        for (unsigned i = 0; i <= m; ++i) g[k].push_back(-a[k] - rm + rm * i / m);
        for (unsigned i = 1; i <= n; ++i) g[k].push_back(-a[k] + 2 * a[k] * i / n);
        for (unsigned i = 1; i <= m; ++i) g[k].push_back(a[k] + rm * i / m);
    }
    const unsigned cells = 2 * m + n;
    std::map<std::array<unsigned, 3>, Id> ids;
    auto vertex = [&](std::array<unsigned, 3> x) {
        // The key is the grid index, so sides of the box that meet at an edge get the same vertex
        // there. The size before the push is the id the new point will have.
        auto [it, fresh] = ids.emplace(x, box.vertices.size());
        if (fresh) {
            step::Vec3 q{}, c{}, out{};
            for (int k = 0; k < 3; ++k) q[k] = g[k][x[k]];
            for (int k = 0; k < 3; ++k) c[k] = std::clamp(q[k], -a[k], a[k]);
            // On a flat side q differs from c along one axis only, so the normal is that axis and
            // the node lands at a[k] + r[k]. In edge and corner zones it points away from the
            // inner box, and scaling by r per axis bends the round into an ellipse where the radii
            // differ.
            const step::Vec3 nn = step::unit_or_zero(step::sub(q, c));
            for (int k = 0; k < 3; ++k) out[k] = c[k] + r[k] * nn[k];
            box.vertices.push_back(out);
        }
        return it->second;
    };
    for (int k = 0; k < 3; ++k)
        for (int s = 0; s < 2; ++s) {
            // i, j, k are in cyclic order, so the corners p00, p10, p11 turn about +k. That is
            // outwards for s = 1; for s = 0 the swap below reverses it.
            const int i = (k + 1) % 3, j = (k + 2) % 3;
            for (unsigned u = 0; u < cells; ++u)
                for (unsigned v = 0; v < cells; ++v) {
                    auto at = [&](unsigned du, unsigned dv) {
                        std::array<unsigned, 3> x{};
                        x[k] = s ? cells : 0;
                        x[i] = u + du;
                        x[j] = v + dv;
                        return vertex(x);
                    };
                    const Id p00 = at(0, 0), p10 = at(1, 0), p11 = at(1, 1), p01 = at(0, 1);
                    std::array<double, 3> centre{};
                    // The centre is taken on the box before rounding. Grid lines run along the
                    // limits -a and a, so a cell never straddles two regions and its centre
                    // decides the label for both triangles.
                    centre[k] = s ? a[k] + rm : -a[k] - rm;
                    centre[i] = (g[i][u] + g[i][u + 1]) / 2;
                    centre[j] = (g[j][v] + g[j][v + 1]) / 2;
                    for (int t = 0; t < 2; ++t) {
                        facet::Triangle tri =
                            t == 0 ? qel::facet::triangle_of(p00, p10, p11) : qel::facet::triangle_of(p00, p11, p01);
                        if (!s) std::swap(tri[1], tri[2]);
                        box.triangles.push_back(tri);
                        box.labels.push_back(region_label(centre, a));
                        box.centres.push_back(centre);
                    }
                }
        }
    return box;
}

std::vector<step::Surface> box_surfaces(std::array<double, 3> a, std::array<double, 3> r) {
    std::vector<step::Surface> s;
    for (int k = 0; k < 3; ++k)
        for (int sg = 0; sg < 2; ++sg) {
            step::Vec3 nrm{0, 0, 0};
            nrm[k] = sg ? 1 : -1;
            s.push_back(step::Plane{step::scale(nrm, a[k] + r[k]), nrm});
        }
    // Same order as region_label: 6 + 4 k + 2 si + sj. Entry 8 has k = 0, si = 1, sj = 0, a
    // cylinder along x through (0, a[1], -a[2]).
    for (int k = 0; k < 3; ++k)
        for (int si = 0; si < 2; ++si)
            for (int sj = 0; sj < 2; ++sj) {
                const int i = (k + 1) % 3, j = (k + 2) % 3;
                step::Vec3 o{0, 0, 0}, axis{0, 0, 0};
                o[i] = si ? a[i] : -a[i];
                o[j] = sj ? a[j] : -a[j];
                axis[k] = 1;
                s.push_back(step::Cylinder{o, axis, std::max(r[i], r[j])});
            }
    for (int x = 0; x < 2; ++x)
        for (int y = 0; y < 2; ++y)
            for (int z = 0; z < 2; ++z)
                s.push_back(step::Sphere{{x ? a[0] : -a[0], y ? a[1] : -a[1], z ? a[2] : -a[2]}, std::max({r[0], r[1], r[2]})});
    return s;
}


}  // namespace qel::test

namespace qel::test {

BallHull ball_hull_box(std::array<double, 3> a, double r, unsigned segments) {
    // With 8 segments there are 4 rings, at polar angles 22.5, 67.5, 112.5 and 157.5 degrees, and
    // a quarter is 2 meridians. Other than a multiple of 4, the quarters would miss the axes.
    const unsigned n = segments, rings = segments / 2, quarter = segments / 4;
    const double pi = 3.14159265358979323846;
    BallHull hull;
    // One hull node per ball node and corner, (sx, sy, sz) in {0, 1}: the ball
    // node at ring i and meridian j moved to that corner.
    std::map<std::array<unsigned, 5>, Id> ids;
    auto node = [&](unsigned i, unsigned j, unsigned sx, unsigned sy, unsigned sz) {
        // Wrapping before the lookup makes meridian n the same node as meridian 0, which closes
        // each ring.
        j %= n;
        auto [it, fresh] = ids.emplace(std::array<unsigned, 5>{i, j, sx, sy, sz}, hull.vertices.size());
        if (fresh) {
            const double theta = (i + 0.5) * pi / rings, phi = 2 * pi * j / n;
            hull.vertices.push_back({(sx ? a[0] : -a[0]) + r * std::sin(theta) * std::cos(phi),
                                     (sy ? a[1] : -a[1]) + r * std::sin(theta) * std::sin(phi),
                                     (sz ? a[2] : -a[2]) + r * std::cos(theta)});
        }
        return it->second;
    };
    // Corner signs of the meridian half-way between j and j + 1.
    auto side_x = [&](unsigned j) { return (j + quarter) % n < 2 * quarter ? 1u : 0u; };
    // Facet j spans meridians j to j + 1, and y is positive for the first half of them: 0 to 3
    // with 8 segments. Facets on the side of +x are 6, 7, 0 and 1.
    auto side_y = [&](unsigned j) { return j % n < 2 * quarter ? 1u : 0u; };
    auto polygon = [&](const std::vector<Id>& p, unsigned label) {
        // A fan from the first node, which needs a convex polygon; p nodes give p - 2 triangles
        // with one label.
        for (std::size_t k = 1; k + 1 < p.size(); ++k) {
            hull.triangles.push_back(qel::facet::triangle_of(p[0], p[k], p[k + 1]));
            hull.labels.push_back(label);
        }
    };
    const unsigned equator = rings / 2 - 1;  // the band between this ring and the next crosses z = 0
    for (unsigned i = 0; i + 1 < rings; ++i) {
        const unsigned top = i < equator + 1 ? 1u : 0u;
        for (unsigned j = 0; j < n; ++j) {
            const unsigned sx = side_x(j), sy = side_y(j);
            // The band at the equator joins the upper balls to the lower ones, so its quads
            // stretch over the full height and form the rounded vertical edges, labels 14 to 17.
            // Other bands stay on one ball and get corner labels.
            const unsigned zi = i == equator ? 1u : top, zk = i == equator ? 0u : top;
            polygon({node(i, j, sx, sy, zi), node(i + 1, j, sx, sy, zk), node(i + 1, j + 1, sx, sy, zk),
                     node(i, j + 1, sx, sy, zi)},
                    i == equator ? 14 + 2 * sx + sy : 18 + 4 * sx + 2 * sy + top);
        }
        // At the equator the strips between neighbouring balls are upright and belong to the flat
        // sides, which are added further down with labels 0 to 3.
        if (i == equator) continue;
        // The strips along x (meridians at 90 and 270 degrees) and along y (0 and 180).
        for (const unsigned j : {quarter, 3 * quarter}) {
            const unsigned sy = j == quarter ? 1u : 0u;
            polygon({node(i, j, 0, sy, top), node(i + 1, j, 0, sy, top), node(i + 1, j, 1, sy, top),
                     node(i, j, 1, sy, top)},
                    6 + 2 * sy + top);
        }
        for (const unsigned j : {0u, 2 * quarter}) {
            const unsigned sx = j == 0 ? 1u : 0u;
            polygon({node(i, j, sx, 0, top), node(i + 1, j, sx, 0, top), node(i + 1, j, sx, 1, top),
                     node(i, j, sx, 1, top)},
                    10 + 2 * top + sx);
        }
    }
    // The flat sides: the caps round the poles and the rectangles at the equator.
    for (const unsigned i : {0u, rings - 1}) {
        std::vector<Id> cap;
        // Both end meridians of a quarter are included, since the meridian on a seam exists once
        // on each of the two balls there. With 8 segments a cap has 4 * 3 = 12 nodes and so 10
        // triangles.
        for (unsigned q = 0; q < 4; ++q)
            for (unsigned j = q * quarter; j <= (q + 1) * quarter; ++j)
                cap.push_back(node(i, j, q == 0 || q == 3 ? 1u : 0u, q < 2 ? 1u : 0u, i == 0 ? 1u : 0u));
        polygon(cap, i == 0 ? 5 : 4);
    }
    for (unsigned q = 0; q < 4; ++q) {
        const unsigned j = q * quarter;
        if (q % 2 == 0) {
            const unsigned sx = q == 0 ? 1u : 0u;
            polygon({node(equator, j, sx, 0, 1), node(equator, j, sx, 1, 1), node(equator + 1, j, sx, 1, 0),
                     node(equator + 1, j, sx, 0, 0)},
                    sx);
        } else {
            const unsigned sy = q == 1 ? 1u : 0u;
            polygon({node(equator, j, 0, sy, 1), node(equator, j, 1, sy, 1), node(equator + 1, j, 1, sy, 0),
                     node(equator + 1, j, 0, sy, 0)},
                    2 + sy);
        }
    }
    // Wind every triangle outwards: the hull is convex about the origin.
    for (auto& t : hull.triangles) {
        const step::Vec3 p = hull.vertices[t[0]], u = step::sub(hull.vertices[t[1]], p),
                         v = step::sub(hull.vertices[t[2]], p);
        // The polygons above are listed without regard to direction, so this pass is what orients
        // the shell. The test holds as long as the origin is strictly inside, which positive a and
        // r ensure.
        if (step::dot(step::cross(u, v), p) < 0) std::swap(t[1], t[2]);
    }
    return hull;
}

}  // namespace qel::test
