/*
 * Revolves a profile of (r, z) points into plane faces and offers helpers that compose such
 * profiles. `turned_part` first lays down the vertices of every profile point, then builds faces
 * segment by segment, recording the segment of each. The ranges that `grooved_shaft_profile`
 * reports count the same segments, so they can be passed to `TurnedPart::segments` to select the
 * faces of one element.
 */
#include "turned_parts.hpp"

#include <cmath>
#include <numbers>

#include "qel/facet/rewrite/provider.hpp"

namespace qel::test {

using qel::facet::Id;
using qel::facet::Points;
using qel::facet::Polyhedron;
using step::Vec2;
using step::Vec3;

// Relies on `faces` and `segment` growing together, one entry each per face.
std::vector<Id> TurnedPart::segments(std::size_t from, std::size_t to) const {
    std::vector<Id> out;
    for (std::size_t i = 0; i < faces.size(); ++i)
        if (segment[i] >= from && segment[i] < to) out.push_back(faces[i]);
    return out;
}

TurnedPart turned_part(const std::vector<Vec2>& profile, const TurnedOptions& o) {
    const Vec3 a = step::normalized(o.axis);
    const Vec3 h = std::fabs(a[0]) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    const Vec3 e1 = step::normalized(step::cross(h, a));
    const Vec3 e2 = step::cross(a, e1);
    const bool closed = o.sectors >= o.around;
    // An open part needs a closing column of its own: 12 sectors have 13 columns, while a full
    // turn of 48 reuses column 0.
    const unsigned columns = closed ? o.around : o.sectors + 1;

    Points v;
    std::vector<std::vector<Id>> ring;  // per profile point its vertex per column
    for (const Vec2& q : profile) {
        std::vector<Id> ids;
        // Only an exact zero makes a pole. Its one vertex is repeated for every column, so rings
        // are indexed alike and equal neighbours reveal the pole below.
        if (q[0] == 0) {
            v.push_back(step::add(o.origin, step::scale(a, q[1])));
            ids.assign(columns, v.size() - 1);
        } else {
            for (unsigned s = 0; s < columns; ++s) {
                // The angle step depends on `around`, so 12 sectors of 48 cover a quarter turn.
                const double t = 2 * std::numbers::pi * s / o.around;
                const Vec3 radial = step::add(step::scale(e1, std::cos(t)), step::scale(e2, std::sin(t)));
                ids.push_back(v.size());
                v.push_back(step::add(o.origin, step::add(step::scale(radial, q[0]), step::scale(a, q[1]))));
            }
        }
        ring.push_back(std::move(ids));
    }
    TurnedPart out{Polyhedron(v), {}, {}};
    const auto add = [&](std::vector<Id> cycle, std::size_t seg) {
        std::vector<Vec3> pts;
        for (const Id id : cycle) pts.push_back(v[id]);
        // The normal follows from the cycle's winding, so the corner order passed in decides which
        // side is outside.
        const Vec3 n = qel::facet::newell_area(pts).normal;
        std::vector<Id> tris;
        for (std::size_t k = 1; k + 1 < cycle.size(); ++k) {
            tris.push_back(out.p.triangles.size());
            out.p.triangles.push_back(qel::facet::triangle_of(cycle[0], cycle[k], cycle[k + 1]));
        }
        out.faces.push_back(qel::facet::add_face_from_nodes(out.p, step::Plane{pts[0], n}, {cycle}, tris));
        out.segment.push_back(seg);
    };
    for (std::size_t i = 0; i + 1 < profile.size(); ++i) {
        const auto& lo = ring[i];
        const auto& hi = ring[i + 1];
        for (unsigned s = 0; s < o.sectors && s < o.around; ++s) {
            // The remainder matters only for a full turn, where the last sector joins column 0.
            const unsigned s1 = (s + 1) % columns;
            const Id a0 = lo[s], a1 = lo[s1], b0 = hi[s], b1 = hi[s1];
            // At a pole the quad loses one edge and becomes a triangle; two successive profile
            // points on the axis would leave no area.
            if (a0 == a1)
                add({a0, b1, b0}, i);
            else if (b0 == b1)
                add({a0, a1, b0}, i);
            else if (o.triangles) {
                // This is the diagonal a quad's fan uses too, so `triangles` changes the faces but
                // not the mesh.
                add({a0, a1, b1}, i);
                add({a0, b1, b0}, i);
            } else {
                add({a0, a1, b1, b0}, i);
            }
        }
    }
    return out;
}

std::vector<Vec2> profile_line(const Vec2& a, const Vec2& b, int n) {
    std::vector<Vec2> out;
    // Multiplying by the double before dividing by n avoids integer division; n must be at least
    // 1.
    for (int i = 0; i <= n; ++i) out.push_back({a[0] + (b[0] - a[0]) * i / n, a[1] + (b[1] - a[1]) * i / n});
    return out;
}

std::vector<Vec2> profile_arc(const Vec2& c, double r, double t0, double t1, int n) {
    std::vector<Vec2> out;
    for (int i = 0; i <= n; ++i) {
        // With t1 below t0 the arc runs clockwise.
        const double t = t0 + (t1 - t0) * i / n;
        out.push_back({c[0] + r * std::cos(t), c[1] + r * std::sin(t)});
    }
    return out;
}

void append_profile(std::vector<Vec2>& to, const std::vector<Vec2>& more) {
    // `more` must hold at least one point; its first is dropped without being compared with the
    // end of `to`.
    to.insert(to.end(), more.begin() + 1, more.end());
}

std::vector<Vec2> grooved_shaft_profile(std::vector<TurnedElement>* elements) {
    constexpr double pi = std::numbers::pi;
    std::vector<Vec2> p{{0, 0}};
    std::vector<TurnedElement> e;
    const auto part = [&](const std::vector<Vec2>& more) {
        // Segment i joins points i and i + 1, so an element starts at the last point already
        // present. The bottom disc gets [0, 3) and the chamfer [3, 6).
        const std::size_t first = p.size() - 1;
        append_profile(p, more);
        e.push_back({first, p.size() - 1});
    };
    part(profile_line({0, 0}, {1.5, 0}, 3));                     // bottom disc
    part(profile_line({1.5, 0}, {2, 0.5}, 3));                   // 45 degree chamfer
    part(profile_line({2, 0.5}, {2, 3}, 5));                     // shaft
    // The falling angle takes the arc from (2, 3) through (1.5, 3.5) to (2, 4), cutting into the
    // shaft.
    part(profile_arc({2, 3.5}, 0.5, -pi / 2, -3 * pi / 2, 8));   // groove: torus, minor 0.5
    part(profile_line({2, 4}, {2, 5}, 3));                       // shaft above the groove
    part(profile_line({2, 5}, {3, 5}, 3));                       // shoulder plane
    part(profile_line({3, 5}, {3, 6}, 3));                       // collar
    part(profile_arc({0, 6}, 3, 0, pi / 2, 8));                  // ball end: sphere, radius 3
    // The arc ends at 3 * cos(pi / 2), a tiny non-zero radius; the exact 0 is what lets
    // `turned_part` make a single pole vertex.
    p.back() = {0, 9};
    if (elements) *elements = e;
    return p;
}

}  // namespace qel::test
