/*
 * Builds solids in two stages: first a bare mesh with one label per triangle, then a Polyhedron
 * with one face per label. revolved_mesh turns a profile about z, and row_labels relies on the
 * order in which it pushes triangles, as cap_plane relies on where it puts the cap centres.
 * filleted_block sweeps its profile along x instead and writes its labels as it goes. Both routes
 * end in labelled_solid, where a label is an index into the list of surfaces, so labels and
 * surfaces must be kept in step.
 */
#include "round_solids.hpp"

#include <cmath>
#include <numbers>

namespace qel::test {

using namespace qel::facet;

// The profile runs from bottom to top so that the sides face outwards. Vertices are stored ring by
// ring, then the bottom and top centres; triangles row by row, two per quad, then the bottom fan
// and the top fan.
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
            m.triangles.push_back(qel::facet::triangle_of(a, b, c));
            m.triangles.push_back(qel::facet::triangle_of(a, c, d));
        }
    for (unsigned s = 0; s < segments; ++s)
        m.triangles.push_back(qel::facet::triangle_of(bottom, m.ring_vertex(0, s + 1), m.ring_vertex(0, s)));
    for (unsigned s = 0; s < segments; ++s)
        m.triangles.push_back(qel::facet::triangle_of(bottom + 1, m.ring_vertex(m.rings - 1, s), m.ring_vertex(m.rings - 1, s + 1)));
    return m;
}

// Follows the triangle order of revolved_mesh, so `rows` needs one entry per gap between rings.
// With 12 segments and 4 rows that is 4 * 24 + 12 + 12 = 120 labels.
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
        // Gathers the label's triangles wherever they lie in the mesh; one whose label is not
        // below surfaces.size() ends up in no face.
        for (Id t = 0; t < labels.size(); ++t)
            if (labels[t] == label) ids.push_back(t);
        add_face_from_nodes(p, surfaces[label], boundary_edges(m.triangles, ids), ids);
    }
    p.orig = std::make_shared<const Points>(p.vertices);
    return p;
}

step::Surface cap_plane(const RevolvedMesh& m, bool top) {
    // The centres follow the rings * segments ring vertices, bottom first.
    const Id centre = m.rings * m.segments + (top ? 1 : 0);
    return step::Plane{m.vertices[centre], {0, 0, top ? 1.0 : -1.0}};
}

std::vector<step::Vec2> arc_profile(double a, double b, double rho, double from, double to, unsigned steps) {
    std::vector<step::Vec2> out;
    // Both ends are included, so 12 steps from 0 to 90 degrees give 13 points, 7.5 degrees apart.
    for (unsigned i = 0; i <= steps; ++i) {
        const double t = (from + (to - from) * i / steps) * std::numbers::pi / 180;
        out.push_back({a + rho * std::cos(t), b + rho * std::sin(t)});
    }
    return out;
}

qel::facet::Polyhedron cylinder_beside_taper(const step::Surface& halves) {
    const RevolvedMesh m = revolved_mesh({{5, 0}, {5, 1}, {5, 2}, {5, 3}, {4, 4}}, 12);
    qel::facet::Labels labels = row_labels(m, 0, {1, 1, 2, 2}, 4);
    // Splits the upper two rows into halves 2 and 3. Row 2 still has radius 5 and only row 3
    // narrows to 4, so each half covers a straight and a tapering part.
    for (std::size_t row : {2, 3})
        for (unsigned s = 6; s < 12; ++s) label_quad(m, labels, row, s, 3);
    return labelled_solid(m, labels,
                          {cap_plane(m, false), step::Cylinder{{0, 0, 0}, {0, 0, 1}, 5}, halves, halves,
                           cap_plane(m, true)});
}

qel::facet::Polyhedron filleted_block(bool mixed_face, Id stations, unsigned copies) {
    std::vector<step::Vec2> profile{{0, 0}, {4, 0}};
    const auto arc = arc_profile(3, 3, 1, 0, 90, 12);
    profile.insert(profile.end(), arc.begin(), arc.end());
    profile.push_back({0, 4});
    const Id m = profile.size();
    RevolvedMesh mesh;
    qel::facet::Labels labels;
    std::vector<step::Surface> surfaces;
    for (unsigned copy = 0; copy < copies; ++copy) {
        // The block measures 6 x 4 x 4, so these shifts keep the copies apart.
        const step::Vec3 d{7.0 * copy, 10.0 * copy, 10.0 * copy};
        const Id base = mesh.vertices.size();
        // Labels count from here, so each copy refers to its own surfaces.
        const std::uint64_t first = surfaces.size();
        auto at = [&](double x, double y, double z) { return step::Vec3{x + d[0], y + d[1], z + d[2]}; };
        for (Id k = 0; k <= stations; ++k)
            for (const auto& [y, z] : profile)
                mesh.vertices.push_back(at(6.0 * static_cast<double>(k) / static_cast<double>(stations), y, z));
        for (Id k = 0; k < stations; ++k)
            for (Id i = 0; i < m; ++i) {
                const Id j = (i + 1) % m;
                const Id a = base + k * m + i, b = base + k * m + j, c = base + (k + 1) * m + j,
                         e = base + (k + 1) * m + i;
                mesh.triangles.push_back(qel::facet::triangle_of(a, b, c));
                mesh.triangles.push_back(qel::facet::triangle_of(a, c, e));
                // The profile has 2 + 13 + 1 = 16 points, and i names the side leaving point i: 0
                // the bottom, 1 the wall y = 4, 2 to 13 the round, 14 the top, 15 the wall y = 0.
                // The round is cut along x into thirds by integer division: with 12 stations, k =
                // 4 gives 2 + 12 / 12 = 3.
                const std::uint64_t label = i == 0 ? 0 : i == 1 ? 1 : i <= 13 ? 2 + 3 * k / stations : i == 14 ? 5 : 6;
                labels.insert(labels.end(), {first + label, first + label});
                // Matches only for an even number of stations, since 2 * k is even.
                if (i == 7 && 2 * k == stations) labels.back() = first + 9;  // a loose triangle on the round
                // Takes the last facet of the round and the top beside it over the final sixth of
                // the length: k = 10 and 11 of 12 stations.
                if (mixed_face && 6 * k >= 5 * stations && (i == 13 || i == 14))
                    labels.back() = labels[labels.size() - 2] = first + 10;
            }
        // Each end is a fan of m - 2 = 14 triangles, wound in opposite senses so that both face
        // outwards.
        for (Id i = 1; i + 1 < m; ++i) {
            mesh.triangles.push_back(qel::facet::triangle_of(base + m - 1, base + m - 1 - i, base + m - 2 - i));
            labels.push_back(first + 7);
            mesh.triangles.push_back(qel::facet::triangle_of(base + stations * m, base + stations * m + i, base + stations * m + i + 1));
            labels.push_back(first + 8);
        }
        const step::Surface round = step::Cylinder{at(0, 3, 3), {1, 0, 0}, 1};
        const std::vector<step::Surface> own{
            step::Plane{at(0, 0, 0), {0, 0, -1}}, step::Plane{at(0, 4, 0), {0, 1, 0}},   round, round, round,
            step::Plane{at(0, 0, 4), {0, 0, 1}},  step::Plane{at(0, 0, 0), {0, -1, 0}},  step::Plane{at(0, 0, 0), {-1, 0, 0}},
            step::Plane{at(6, 0, 0), {1, 0, 0}},  step::Plane{at(3, 3.5, 3.5), {0, 1, 1}}};
        surfaces.insert(surfaces.end(), own.begin(), own.end());
        // Must come eleventh, to match label first + 10.
        if (mixed_face) surfaces.push_back(step::Plane{at(0, 0, 4), {0, 0, 1}});
    }
    // The rings and segments of `mesh` were not set here; labelled_solid reads only its vertices
    // and triangles.
    return labelled_solid(mesh, labels, surfaces);
}

}  // namespace qel::test
