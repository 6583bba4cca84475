/*
 * Builds closed triangle meshes from formulas and packs triangle lists into STL bytes in memory.
 * The plate generator returns bare facets for a caller to pack, while the torus generator runs its
 * own through the packer. Neighbouring triangles repeat their shared corners with identical float
 * values, so the surfaces join without gaps.
 */
#include "sample_part.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace bench {

std::vector<std::uint8_t> binary_stl(const std::vector<Facet>& facets, std::string_view header) {
    const auto count = static_cast<std::uint32_t>(facets.size());
    // The zero fill matters: it supplies the header padding, the normals and the two bytes that
    // end each 50-byte record, none of which is written later.
    std::vector<std::uint8_t> out(84 + 50 * static_cast<std::size_t>(count), 0);
    std::memcpy(out.data(), header.data(), std::min<std::size_t>(header.size(), 80));
    std::memcpy(out.data() + 80, &count, 4);
    std::uint8_t* record = out.data() + 84;
    for (const Facet& f : facets) {
        // Corners land at offsets 12, 24 and 36 of the record, past the normal.
        for (int k = 0; k < 3; ++k) std::memcpy(record + 12 + 12 * k, f[k].data(), 12);
        record += 50;
    }
    return out;
}

std::vector<Facet> sample_plate() {
    // The outer wall and the hole are sampled along the same rays from the centre,
    // so each cap is a ring of quads; with 48 rays the square's corners lie on rays
    // 6, 18, 30 and 42, which keeps every outer wall planar.
    constexpr int n = 48;
    constexpr double half = 20.0, radius = 10.0, thickness = 6.0, two_pi = 6.283185307179586;
    std::vector<Point> outer, inner;
    for (int i = 0; i < n; ++i) {
        const double a = two_pi * i / n;
        const double c = std::cos(a), s = std::sin(a);
        // Stretches the ray to the square's edge: ray 0 gives r = 20 and the point (40, 20), ray 6
        // at 45 degrees gives r = 28.28 and the corner (40, 40).
        const double r = half / std::max(std::fabs(c), std::fabs(s));
        outer.push_back({static_cast<float>(half + r * c), static_cast<float>(half + r * s), 0.0f});
        inner.push_back({static_cast<float>(half + radius * c), static_cast<float>(half + radius * s), 0.0f});
    }
    auto up = [&](Point p) {
        p[2] = static_cast<float>(thickness);
        return p;
    };
    std::vector<Facet> facets;
    auto quad = [&](Point a, Point b, Point c, Point d) {  // anticlockwise seen from outside
        facets.push_back({a, b, c});
        facets.push_back({a, c, d});
    };
    for (int i = 0; i < n; ++i) {
        const int j = (i + 1) % n;
        quad(outer[i], outer[j], up(outer[j]), up(outer[i]));      // outer wall
        quad(inner[j], inner[i], up(inner[i]), up(inner[j]));      // hole wall, facing the axis
        quad(up(inner[i]), up(outer[i]), up(outer[j]), up(inner[j]));  // top
        quad(inner[j], outer[j], outer[i], inner[i]);              // bottom
    }
    return facets;
}

std::vector<std::uint8_t> torus_stl(std::size_t triangles) {
    // With m = n / 2 the mesh has 2nm, about n squared, triangles: 1,000,000 gives 1000 x 500
    // quads and exactly that count, 100,000 gives 316 x 158 and 99,856. The lower bounds make 24
    // the smallest mesh.
    const auto n = static_cast<std::size_t>(std::max(4.0, std::round(std::sqrt(static_cast<double>(triangles)))));
    const std::size_t m = std::max<std::size_t>(3, n / 2);
    const double major = 50.0, minor = 15.0, two_pi = 6.283185307179586;
    auto point = [&](std::size_t i, std::size_t j) {
        // Wrapping the index before computing the angle makes i = n reproduce the floats of i = 0
        // exactly; the sine and cosine of a full turn could differ in the last bits and open the
        // seam.
        const double u = two_pi * static_cast<double>(i % n) / static_cast<double>(n);
        const double v = two_pi * static_cast<double>(j % m) / static_cast<double>(m);
        const double w = major + minor * std::cos(v);
        return Point{static_cast<float>(w * std::cos(u)), static_cast<float>(w * std::sin(u)),
                     static_cast<float>(minor * std::sin(v))};
    };
    std::vector<Facet> facets;
    facets.reserve(2 * n * m);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < m; ++j) {
            facets.push_back({point(i, j), point(i + 1, j), point(i + 1, j + 1)});
            facets.push_back({point(i, j), point(i + 1, j + 1), point(i, j + 1)});
        }
    }
    return binary_stl(facets, "dovrakin-bench torus");
}

}  // namespace bench
