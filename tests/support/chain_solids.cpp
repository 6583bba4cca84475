/*
 * Builds small polyhedra from vertex cycles, and round records from known geometry, for tests.
 * bored_plate and extruded_profile first lay out their vertices in a fixed order, then list faces
 * as cycles of those indices and hand both to solid_from_cycles. Since face i comes from cycle i,
 * the order in which cycles are pushed fixes the face ids they return. A change to either order
 * must be carried through to the index arithmetic and those ids.
 */
#include "chain_solids.hpp"

#include <gtest/gtest.h>
#include <algorithm>

#include <cmath>
#include <cstdlib>
#include <map>
#include <numbers>

#include "qel/facet/geometry/newell.hpp"

namespace qel::test {

using qel::facet::Points;
using qel::facet::Polyhedron;

namespace {

// Newell's sum takes in the whole cycle, so nodes in line do no harm. A split side of bored_plate
// begins a, m0, b, and a cross product of those three nodes alone would be zero.
step::Vec3 cycle_normal(const Points& vertices, const std::vector<Id>& cycle) {
    return step::unit_or_zero(
        facet::newell_accumulate(cycle.size(), [&](std::size_t i) -> const step::Vec3& { return vertices[cycle[i]]; }));
}

}  // namespace

Polyhedron solid_from_cycles(Points vertices, const std::vector<std::vector<std::vector<Id>>>& faces) {
    Polyhedron p(std::move(vertices));
    for (const auto& loops : faces) {
        // The plane comes from the outer loop alone, so each face needs a non-empty first loop;
        // holes have no say in the normal. The points are read from p because the argument has
        // been moved from.
        const step::Plane plane{p.vertices[loops[0][0]], cycle_normal(p.vertices, loops[0])};
        facet::add_face_from_nodes(p, plane, loops, {});
    }
    return p;
}

Polyhedron collared_faces(Points vertices, const std::vector<std::vector<Id>>& cycles) {
    std::map<std::pair<Id, Id>, int> uses;
    // minmax drops the direction of a side, so neighbours that walk it in opposite directions
    // count towards the same key.
    for (const auto& c : cycles)
        for (std::size_t i = 0; i < c.size(); ++i) ++uses[std::minmax(c[i], c[(i + 1) % c.size()])];
    Polyhedron p(std::move(vertices));
    const step::Plane flat{{0, 0, 0}, {0, 0, 1}};
    // The listed faces all go in before the first collar triangle; mixing the two loops would
    // break the match of face i and cycle i.
    for (const auto& c : cycles) facet::add_face_from_nodes(p, flat, {c}, {});
    for (const auto& c : cycles)
        for (std::size_t i = 0; i < c.size(); ++i) {
            const Id a = c[i], b = c[(i + 1) % c.size()];
            if (uses[std::minmax(a, b)] != 1) continue;
            const step::Vec3 mid = step::scale(step::add(p.vertices[a], p.vertices[b]), 0.5);
            // The apex hangs one unit below the middle of the side and is new for each triangle,
            // so two collar triangles never share a side. The side is walked from b to a, against
            // the listed face.
            p.vertices.push_back(step::add(mid, {0, 0, -1}));
            facet::add_face_from_nodes(p, flat, {{b, a, p.vertices.size() - 1}}, {});
        }
    return p;
}

BoredPlate bored_plate(unsigned segments, const std::vector<step::Vec2>& rings, double w, double tilt_deg,
                       bool split_bottom) {
    const double slope = std::tan(tilt_deg * std::numbers::pi / 180);
    const double z_top = rings.back()[0];
    auto top_z = [&](double x) { return z_top + slope * x; };
    BoredPlate out;
    Points v;
    for (std::size_t k = 0; k < rings.size(); ++k) {
        out.rings.emplace_back();
        for (unsigned i = 0; i < segments; ++i) {
            const double a = 2 * std::numbers::pi * i / segments;
            const double x = rings[k][1] * std::cos(a), y = rings[k][1] * std::sin(a);
            out.rings[k].push_back(v.size());
            // The last ring takes its height from the leaning plane, so the rim of the bore lies
            // in the top face. At a slope of 0.1 and x = 5 it rises by 0.5.
            v.push_back({x, y, k + 1 == rings.size() ? top_z(x) : rings[k][0]});
        }
    }
    const Id c0 = v.size();
    // Here z is a switch and no height: 0 puts the four corners at the bottom (c0 to c0 + 3), 1
    // puts them on the leaning top (c0 + 4 to c0 + 7).
    for (const double z : {0.0, 1.0})
        for (const auto& [x, y] : {std::pair{-w, -w}, {w, -w}, {w, w}, {-w, w}})
            v.push_back({x, y, z == 0 ? 0 : top_z(x)});
    const Id m0 = v.size(), m1 = m0 + 1;  // bottom split points on the front and back sides
    v.push_back({0, -w, 0});
    v.push_back({0, w, 0});
    std::vector<std::vector<std::vector<Id>>> faces;
    const auto& ring0 = out.rings.front();
    if (split_bottom) {
        const unsigned q = segments / 4;
        // The half x <= 0, clockwise seen from above so that it faces down. With 8 segments q is 2
        // and the loop takes ring nodes 2 to 6, from 90 to 270 degrees.
        std::vector<Id> left{c0, c0 + 3, m1};
        for (unsigned i = q; i <= 3 * q; ++i) left.push_back(ring0[i]);
        left.push_back(m0);
        faces.push_back({left});
        out.bottom_right = 2;
    } else {
        faces.push_back({{c0, c0 + 3, c0 + 2, c0 + 1}, ring0});
    }
    // The bore's rim is reversed to run against the outer loop of the top, which is anticlockwise
    // from above. The unsplit bottom has a clockwise outer loop and takes ring0 as it is.
    std::vector<Id> top_hole(out.rings.back().rbegin(), out.rings.back().rend());
    faces.push_back({{c0 + 4, c0 + 5, c0 + 6, c0 + 7}, top_hole});
    if (split_bottom) {
        const unsigned q = segments / 4;
        std::vector<Id> right{m0};
        // The index runs past the ring's end and wraps: 6, 7, 0, 1, 2 with 8 segments. This half
        // is pushed after the top, so the ids 0 and 1 hold with and without a split.
        for (unsigned i = 3 * q; i <= 5 * q; ++i) right.push_back(ring0[i % segments]);
        right.insert(right.end(), {m1, c0 + 2, c0 + 1});
        faces.push_back({right});
    }
    for (Id s = 0; s < 4; ++s) {
        const Id a = c0 + s, b = c0 + (s + 1) % 4;
        std::vector<Id> side{a, b, b + 4, a + 4};
        // The split cuts the bottom edges of the sides at y = -w and y = w. These sides need the
        // same point, or their long edge would match neither of the two short ones.
        if (split_bottom && s == 0) side.insert(side.begin() + 1, m0);
        if (split_bottom && s == 2) side.insert(side.begin() + 1, m1);
        faces.push_back({side});
    }
    for (std::size_t k = 0; k + 1 < rings.size(); ++k) {
        out.rows.emplace_back();
        for (unsigned i = 0; i < segments; ++i) {
            const unsigned j = (i + 1) % segments;
            out.rows[k].push_back(faces.size());
            // Up first and then round anticlockwise gives a normal towards the axis, as the wall
            // of a hole needs. The sides come before, so rows[0] starts at face 6, or at 7 with a
            // split bottom.
            faces.push_back({{out.rings[k][i], out.rings[k + 1][i], out.rings[k + 1][j], out.rings[k][j]}});
        }
    }
    out.solid = solid_from_cycles(std::move(v), faces);
    out.bottom = 0;
    out.top = 1;
    return out;
}

Extruded extruded_profile(const std::vector<step::Vec2>& profile, double length,
                          std::optional<std::pair<Id, double>> split) {
    const Id n = profile.size();
    Points v;
    for (const double x : {0.0, length})
        for (const auto& [y, z] : profile) v.push_back({x, y, z});
    std::vector<std::vector<std::vector<Id>>> faces;
    for (Id i = 0; i < n; ++i) {
        const Id j = (i + 1) % n;
        // Point i lies at index i on the cap x = 0 and at i + n on the cap x = length.
        faces.push_back({{i, j, j + n, i + n}});
    }
    std::vector<Id> cap0, cap1;
    for (Id i = 0; i < n; ++i) {
        cap0.push_back(n - 1 - i);
        cap1.push_back(n + i);
    }
    faces.push_back({cap0});
    faces.push_back({cap1});
    if (split) {
        const auto [s, x] = *split;
        const Id t = (s + 1) % n;
        const Id qs = v.size(), qt = qs + 1;
        v.push_back({x, profile[s][0], profile[s][1]});
        v.push_back({x, profile[t][0], profile[t][1]});
        // The near part keeps id s and the far part gets n + 2, behind the caps. With n = 4 and s
        // = 1, face 1 becomes 1, 2, 9, 8 and face 6 is 8, 9, 6, 5.
        faces[s] = {{s, t, qt, qs}};
        faces.push_back({{qs, qt, t + n, s + n}});
        // Both neighbours must take the new points, or their edges would not pair with the halves.
        // In the same example face 0 goes from 0, 1, 5, 4 to 0, 1, 8, 5, 4. The reference is taken
        // after the push_back above, which may move the elements of faces.
        auto& before = faces[(s + n - 1) % n][0];  // its side from s to s + n gets qs
        before.insert(before.begin() + 2, qs);
        faces[t][0].push_back(qt);  // its side from t + n to t gets qt
    }
    return {solid_from_cycles(std::move(v), faces), n, n + 1};
}

std::vector<step::Vec2> arc_points(double cy, double cz, double r, double a0, double a1, unsigned segments) {
    std::vector<step::Vec2> out;
    // Both ends count, so 6 segments give 7 points; segments must be at least 1, as it is the
    // divisor.
    for (unsigned i = 0; i <= segments; ++i) {
        const double a = (a0 + (a1 - a0) * i / segments) * std::numbers::pi / 180;
        out.push_back({cy + r * std::cos(a), cz + r * std::sin(a)});
    }
    return out;
}

std::vector<step::Vec2> fillet_profile(double front) {
    std::vector<step::Vec2> profile{{0, 0}, {front + 1, 0}};
    const auto arc = arc_points(front, front, 1, 0, 90, 6);
    profile.insert(profile.end(), arc.begin(), arc.end());
    profile.push_back({0, front + 1});
    return profile;
}

std::string traced_stdout(const std::function<void()>& run) {
    // GoogleTest allows one stdout capture at a time, so both ways out must end it, the throwing
    // one included. QF_TRACE is removed afterwards, not put back to an earlier value.
    testing::internal::CaptureStdout();
    setenv("QF_TRACE", "", 1);
    try {
        run();
    } catch (...) {
        unsetenv("QF_TRACE");
        testing::internal::GetCapturedStdout();
        throw;
    }
    unsetenv("QF_TRACE");
    return testing::internal::GetCapturedStdout();
}

facet::Shape round_record(std::vector<Id> facets, const step::Vec3& axis, const step::Vec3& centre, double r,
                          const step::Vec3& u, double start, double sweep, double len, std::int32_t sense, bool full,
                          double taper) {
    facet::Shape s;
    s.facets = std::move(facets);
    s.axis = axis;
    s.centre = centre;
    s.r = s.r_mid = r;
    s.u = u;
    // axis and u must be perpendicular unit vectors for v to complete the frame; bore_record's z
    // and x give v = y.
    s.v = step::cross(axis, u);
    s.start = start;
    s.sweep = sweep;
    s.len = len;
    s.sense = sense;
    s.full = full;
    s.taper = s.fit_taper = taper;
    return s;
}

facet::Shape bore_record(const std::vector<Id>& facets, double z0, double z1, double r) {
    // The centre is halfway up and the length is z1 - z0, so z0 must be the lower end: 0 and 10
    // give centre height 5 and length 10.
    return round_record(facets, {0, 0, 1}, {0, 0, (z0 + z1) / 2}, r, {1, 0, 0}, 0, 360, z1 - z0, -1, true);
}

}  // namespace qel::test
