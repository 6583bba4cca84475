/*
 * Builds small helical sheets as polyhedra, and thread bands that refer to their facets by id.
 * Grid borders become vertices in row order, each cell outside the holes then yields two facets,
 * and a band groups facet ids by profile segment. Vertex ids follow from the grid alone, while
 * facet ids also depend on which cells are left out.
 */
#include "thread_sheets.hpp"

#include <cmath>
#include <memory>
#include <numbers>

namespace qel::test {

using qel::facet::Id;

// At radius r and pitch 1, a = 0 gives (0, -r, s) and a = pi/2 gives (r, 0, s + 0.25).
step::Vec3 sheet_point(const SheetGrid& grid, double a, double s) {
    const double r = grid.radius(s);
    return {r * std::sin(a), -r * std::cos(a), s + grid.pitch * a / (2 * std::numbers::pi)};
}

qel::facet::Polyhedron helical_sheet(const SheetGrid& grid) {
    const std::size_t nc = grid.angles.size(), nr = grid.phases.size();
    qel::facet::Points vertices;
    for (const double s : grid.phases)
        for (const double a : grid.angles) vertices.push_back(sheet_point(grid, a, s));
    qel::facet::Polyhedron p(vertices);
    // Matches the push order above. With 4 angles, cell (1, 2) has A = 6, B = 7, C = 11, D = 10.
    const auto node = [nc](std::size_t row, std::size_t col) { return static_cast<Id>(row * nc + col); };
    const auto facet = [&p](Id a, Id b, Id c) {
        const step::Vec3& pa = p.vertices[a];
        const step::Vec3 n = step::cross(step::sub(p.vertices[b], pa), step::sub(p.vertices[c], pa));
        // Taken before the push, so it is the index of the new triangle.
        const Id t = p.triangles.size();
        p.triangles.push_back(qel::facet::triangle_of(a, b, c));
        // Dividing by the norm needs a facet with area, so borders must not repeat.
        qel::facet::add_face_from_nodes(p, step::Plane{pa, step::scale(n, 1 / step::norm(n))}, {{a, b, c}}, {t});
    };
    for (std::size_t i = 0; i + 1 < nr; ++i)
        for (std::size_t j = 0; j + 1 < nc; ++j) {
            // A hole keeps its vertices, but later facet ids move down by two.
            if (grid.holes.contains({i, j})) continue;
            const Id A = node(i, j), B = node(i, j + 1), C = node(i + 1, j + 1), D = node(i + 1, j);
            facet(A, B, C);
            facet(A, C, D);
        }
    // A separate copy, so later changes to p.vertices leave it as built.
    p.orig = std::make_shared<const qel::facet::Points>(p.vertices);
    return p;
}

std::vector<double> evenly(double start, double step, std::size_t count) {
    std::vector<double> out;
    // Multiplying instead of adding up keeps rounding from building up along the borders.
    for (std::size_t i = 0; i < count; ++i) out.push_back(start + step * static_cast<double>(i));
    return out;
}

qel::facet::ThreadBand sheet_band(const SheetGrid& grid, std::vector<qel::facet::ProfileSegment> profile,
                                  std::vector<std::pair<std::size_t, std::vector<Id>>> groups) {
    qel::facet::ThreadBand band;
    band.profile = std::move(profile);
    for (auto& [segment, facets] : groups) band.groups.push_back({segment, std::move(facets)});
    band.origin = {0, 0, 0};
    band.axis = {0, 0, 1};
    band.pitch = grid.pitch;
    return band;
}

std::vector<Id> first_ids(std::size_t n) {
    std::vector<Id> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = i;
    return out;
}

}  // namespace qel::test
