// A sector of a curved bar about the z axis with a half-round groove in its
// outer wall: the groove is a torus region that runs round the inside of its
// ring (major radius = the outer wall, minor = the groove radius), faceted in
// planar quads, for the torus split, its seam arcs and stage B's torus step.
#pragma once

#include <cmath>
#include <numbers>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/torus/torus_candidate.hpp"

namespace qel::test {

struct GrooveSector {
    facet::Polyhedron solid;
    facet::TorusForm groove;        // the candidate over the groove's quads
    std::vector<facet::Id> caps;    // the end faces at phi 0 and phi `sweep`
    unsigned segments = 0;          // quads along phi
    unsigned groove_rows = 0;       // quad rows across the groove
};

struct GrooveShape {
    double sweep_deg = 90;
    unsigned segments = 12;  // along phi
    unsigned groove_rows = 7;  // odd: the plane cuts through the middle row
    double inner = 1.5;        // radius of the inner wall
    double outer = 3.0;        // radius of the outer wall = the groove's major radius
    double half_height = 1.0;
    double groove = 0.5;       // the groove's radius
};

// Profile points (rho, z), anticlockwise: bottom, outer wall with the groove, top, inner wall.
inline std::vector<step::Vec2> groove_profile(const GrooveShape& g) {
    std::vector<step::Vec2> out{{g.inner, -g.half_height}, {g.outer, -g.half_height}};
    for (unsigned j = 0; j <= g.groove_rows; ++j) {
        const double theta = -std::numbers::pi / 2 + std::numbers::pi * j / g.groove_rows;
        out.push_back({g.outer - g.groove * std::cos(theta), g.groove * std::sin(theta)});
    }
    out.push_back({g.outer, g.half_height});
    out.push_back({g.inner, g.half_height});
    return out;
}

inline step::Plane plane_of(const facet::Points& vs, const std::vector<facet::Id>& loop) {
    step::Vec3 n{0, 0, 0};
    for (std::size_t i = 0; i < loop.size(); ++i) {
        const step::Vec3& a = vs[loop[i]];
        const step::Vec3& b = vs[loop[(i + 1) % loop.size()]];
        n = step::add(n, {(a[1] - b[1]) * (a[2] + b[2]), (a[2] - b[2]) * (a[0] + b[0]), (a[0] - b[0]) * (a[1] + b[1])});
    }
    return {vs[loop[0]], step::unit_or_zero(n)};
}

// Each profile segment swept along phi gives one row of planar quads (two mesh
// triangles each); the two ends are single planar faces without triangles.
inline GrooveSector groove_sector(const GrooveShape& g) {
    const std::vector<step::Vec2> profile = groove_profile(g);
    const std::size_t np = profile.size();
    facet::Points vs;
    for (unsigned i = 0; i <= g.segments; ++i) {
        const double phi = g.sweep_deg * std::numbers::pi / 180 * i / g.segments;
        for (const step::Vec2& q : profile) vs.push_back({q[0] * std::cos(phi), q[0] * std::sin(phi), q[1]});
    }
    GrooveSector out{facet::Polyhedron(vs), {}, {}, g.segments, g.groove_rows};
    facet::Polyhedron& p = out.solid;
    p.orig = std::make_shared<const facet::Points>(vs);
    const auto at = [np](unsigned i, std::size_t j) { return facet::Id{i * np + j % np}; };
    for (std::size_t j = 0; j < np; ++j)
        for (unsigned i = 0; i < g.segments; ++i) {
            const std::vector<facet::Id> loop{at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)};
            const facet::Id t = p.triangles.size();
            p.triangles.push_back(qel::facet::triangle_of(loop[0], loop[1], loop[2]));
            p.triangles.push_back(qel::facet::triangle_of(loop[0], loop[2], loop[3]));
            const facet::Id f = facet::add_face_from_nodes(p, plane_of(vs, loop), {loop}, {t, t + 1});
            // Rows 2 .. 2 + groove_rows - 1 of the profile are the groove.
            if (j >= 2 && j < 2 + g.groove_rows) out.groove.faces.push_back(f);
        }
    std::vector<facet::Id> start, end;
    for (std::size_t j = 0; j < np; ++j) {
        start.push_back(at(0, j));
        end.push_back(at(g.segments, np - 1 - j));
    }
    out.caps.push_back(facet::add_face_from_nodes(p, plane_of(vs, start), {start}, {}));
    out.caps.push_back(facet::add_face_from_nodes(p, plane_of(vs, end), {end}, {}));
    out.groove.axis = {0, 0, 1};
    out.groove.major = g.outer;
    out.groove.minor = out.groove.minor_use = g.groove;
    return out;
}

}  // namespace qel::test
