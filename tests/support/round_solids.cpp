#include "round_solids.hpp"

#include <cmath>
#include <numbers>

namespace qel::test {

using namespace qel::facet;

RevolvedMesh revolved_mesh(const std::vector<step::Vec2>& profile, unsigned segments) {
    RevolvedMesh m;
    m.segments = segments;
    m.rings = profile.size();
    for (const step::Vec2& q : profile)
        for (unsigned s = 0; s < segments; ++s) {
            const double phi = 2 * std::numbers::pi * s / segments;
            m.vertices.push_back({q[0] * std::cos(phi), q[0] * std::sin(phi), q[1]});
        }
    const Id bottom = m.vertices.size();
    m.vertices.push_back({0, 0, profile.front()[1]});
    m.vertices.push_back({0, 0, profile.back()[1]});
    for (std::size_t k = 0; k + 1 < m.rings; ++k)
        for (unsigned s = 0; s < segments; ++s) {
            const Id a = m.ring_vertex(k, s), b = m.ring_vertex(k, s + 1);
            const Id c = m.ring_vertex(k + 1, s + 1), d = m.ring_vertex(k + 1, s);
            m.triangles.push_back({a, b, c});
            m.triangles.push_back({a, c, d});
        }
    for (unsigned s = 0; s < segments; ++s)
        m.triangles.push_back({bottom, m.ring_vertex(0, s + 1), m.ring_vertex(0, s)});
    for (unsigned s = 0; s < segments; ++s)
        m.triangles.push_back({bottom + 1, m.ring_vertex(m.rings - 1, s), m.ring_vertex(m.rings - 1, s + 1)});
    return m;
}

Labels row_labels(const RevolvedMesh& m, std::uint64_t bottom, const std::vector<std::uint64_t>& rows,
                  std::uint64_t top) {
    Labels labels;
    for (const std::uint64_t row : rows) labels.insert(labels.end(), 2 * m.segments, row);
    labels.insert(labels.end(), m.segments, bottom);
    labels.insert(labels.end(), m.segments, top);
    return labels;
}

Polyhedron labelled_solid(const RevolvedMesh& m, const Labels& labels, const std::vector<step::Surface>& surfaces) {
    Polyhedron p(m.vertices);
    p.triangles = m.triangles;
    for (std::uint64_t label = 0; label < surfaces.size(); ++label) {
        std::vector<Id> ids;
        for (Id t = 0; t < labels.size(); ++t)
            if (labels[t] == label) ids.push_back(t);
        add_face_from_nodes(p, surfaces[label], boundary_edges(m.triangles, ids), ids);
    }
    p.orig = std::make_shared<const Points>(p.vertices);
    return p;
}

step::Surface cap_plane(const RevolvedMesh& m, bool top) {
    const Id centre = m.rings * m.segments + (top ? 1 : 0);
    return step::Plane{m.vertices[centre], {0, 0, top ? 1.0 : -1.0}};
}

std::vector<step::Vec2> arc_profile(double a, double b, double rho, double from, double to, unsigned steps) {
    std::vector<step::Vec2> out;
    for (unsigned i = 0; i <= steps; ++i) {
        const double t = (from + (to - from) * i / steps) * std::numbers::pi / 180;
        out.push_back({a + rho * std::cos(t), b + rho * std::sin(t)});
    }
    return out;
}

qel::facet::Polyhedron cylinder_beside_taper(const step::Surface& halves) {
    const RevolvedMesh m = revolved_mesh({{5, 0}, {5, 1}, {5, 2}, {5, 3}, {4, 4}}, 12);
    qel::facet::Labels labels = row_labels(m, 0, {1, 1, 2, 2}, 4);
    for (std::size_t row : {2, 3})
        for (unsigned s = 6; s < 12; ++s) label_quad(m, labels, row, s, 3);
    return labelled_solid(m, labels,
                          {cap_plane(m, false), step::Cylinder{{0, 0, 0}, {0, 0, 1}, 5}, halves, halves,
                           cap_plane(m, true)});
}

}  // namespace qel::test
