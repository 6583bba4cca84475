/*
 * Sweeps a ring of vertices along a centre line and closes it into a solid with one face per band
 * and a flat cap at each end. The path functions supply centre lines and `even_cuts` the band
 * limits; `bent_tube_stl` chains path, tube and STL conversion. Rings are stored station after
 * station, so a vertex index follows from station and angle alone.
 */
#include "tube_solids.hpp"

#include <cmath>
#include <numbers>

#include "mesh_builders.hpp"

namespace qel::test {

using qel::facet::Id;
using step::Vec3;

namespace {

// The helper axis changes to y once `t`, a unit vector, comes within about 26 degrees of x, so the
// cross product cannot vanish.
Vec3 any_normal(const Vec3& t) {
    const Vec3 h = std::fabs(t[0]) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    return step::normalized(step::cross(h, t));
}

// Inside the path the direction runs from the previous to the next centre; at the ends it uses the
// single adjacent chord. The two centres used must differ.
Vec3 tangent_at(const std::vector<Vec3>& c, std::size_t i) {
    const std::size_t a = i == 0 ? 0 : i - 1;
    const std::size_t b = i + 1 < c.size() ? i + 1 : i;
    return step::normalized(step::sub(c[b], c[a]));
}

}  // namespace

// `cuts` must ascend from 0 to the last station for a closed solid: the caps sit on the first and
// last rings, and the wall exists only between cuts.
TubeSolid tube_solid(const std::vector<Vec3>& centres, double r, unsigned segments,
                     const std::vector<std::size_t>& cuts, bool inverted,
                     const std::function<step::Surface(std::size_t band)>& band_surface) {
    const std::size_t n = centres.size();
    const std::size_t m = segments;
    facet::Points vertices;
    Vec3 e1 = any_normal(tangent_at(centres, 0));
    for (std::size_t i = 0; i < n; ++i) {
        const Vec3 t = tangent_at(centres, i);
        // Removing the part of the old e1 along the new tangent carries the frame on without
        // twist, so vertex k of one ring faces vertex k of the next. A turn that made e1 parallel
        // to the tangent would leave nothing to normalise.
        e1 = step::normalized(step::sub(e1, step::scale(t, step::dot(e1, t))));
        const Vec3 e2 = step::cross(t, e1);
        for (std::size_t k = 0; k < m; ++k) {
            const double a = 2 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(m);
            vertices.push_back(
                step::add(centres[i], step::add(step::scale(e1, r * std::cos(a)), step::scale(e2, r * std::sin(a)))));
        }
    }
    // The cap centres follow all n * m ring vertices, so they do not disturb the indices computed
    // by `v`.
    const Id o0 = vertices.size();
    vertices.push_back(centres.front());
    const Id o1 = vertices.size();
    vertices.push_back(centres.back());
    TubeSolid out{facet::Polyhedron(std::move(vertices)), {}, 0, 0};
    facet::Polyhedron& p = out.solid;
    // The remainder closes the ring: with 24 sides, k = 24 is vertex 0 of the same station.
    auto v = [&](std::size_t i, std::size_t k) { return static_cast<Id>(i * m + k % m); };
    auto add_tri = [&](Id a, Id b, Id c) {
        p.triangles.push_back(inverted ? qel::facet::triangle_of(a, c, b) : qel::facet::triangle_of(a, b, c));
        return static_cast<Id>(p.triangles.size() - 1);
    };
    auto ring = [&](std::size_t i, bool up) {
        std::vector<Id> loop;
        // Both directions start at vertex 0, since m - 0 wraps back to it.
        for (std::size_t k = 0; k < m; ++k) loop.push_back(v(i, up ? k : m - k));
        if (inverted) std::reverse(loop.begin(), loop.end());
        return loop;
    };
    std::vector<Id> tris;
    for (std::size_t k = 0; k < m; ++k) tris.push_back(add_tri(o0, v(0, k + 1), v(0, k)));
    const Vec3 t0 = tangent_at(centres, 0);
    out.cap0 = facet::add_face_from_nodes(p, step::Plane{centres.front(), inverted ? t0 : step::scale(t0, -1)},
                                          {ring(0, false)}, tris);
    for (std::size_t b = 0; b + 1 < cuts.size(); ++b) {
        tris.clear();
        // Each gap between stations gives two triangles per side, so a band over 4 gaps with 24
        // sides has 192.
        for (std::size_t i = cuts[b]; i < cuts[b + 1]; ++i)
            for (std::size_t k = 0; k < m; ++k) {
                tris.push_back(add_tri(v(i, k), v(i, k + 1), v(i + 1, k)));
                tris.push_back(add_tri(v(i, k + 1), v(i + 1, k + 1), v(i + 1, k)));
            }
        const Vec3& a = centres[cuts[b]];
        const Vec3& c = centres[cuts[b + 1]];
        // The default cylinder runs straight between the band's end centres; on a bent path the
        // stations between them can lie off its axis.
        const step::Surface s =
            band_surface ? band_surface(b) : step::Surface{step::Cylinder{a, step::normalized(step::sub(c, a)), r}};
        // The two loops run opposite ways, and each opposes the loop of the cap or band beyond it,
        // so a shared edge is used once in each direction.
        out.bands.push_back(facet::add_face_from_nodes(p, s, {ring(cuts[b], true), ring(cuts[b + 1], false)}, tris));
    }
    tris.clear();
    for (std::size_t k = 0; k < m; ++k) tris.push_back(add_tri(o1, v(n - 1, k), v(n - 1, k + 1)));
    const Vec3 t1 = tangent_at(centres, n - 1);
    out.cap1 = facet::add_face_from_nodes(p, step::Plane{centres.back(), inverted ? step::scale(t1, -1) : t1},
                                          {ring(n - 1, true)}, tris);
    return out;
}

std::vector<Vec3> bent_path(std::size_t count, double size) {
    const std::vector<Vec3> knots{{0, 0, 0}, {4, 1, 0}, {7, 4, 2}, {8, 8, 5}, {11, 10, 9}};
    std::vector<Vec3> pts;
    for (const Vec3& q : knots) pts.push_back(step::scale(q, size));
    auto at = [&](std::size_t i) { return pts[std::min(i, pts.size() - 1)]; };
    std::vector<Vec3> out;
    const double segs = static_cast<double>(pts.size() - 1);
    for (std::size_t s = 0; s < count; ++s) {
        // `count` must be at least 2. With 9 stations, s = 3 gives u = 1.5: halfway along the span
        // from knot 1 to knot 2.
        const double u = segs * static_cast<double>(s) / static_cast<double>(count - 1);
        // The last station has u = 4, which would start a span past the end; the limit makes it
        // span 3 with t = 1, exactly the last knot.
        const std::size_t i = std::min<std::size_t>(static_cast<std::size_t>(u), pts.size() - 2);
        const double t = u - static_cast<double>(i);
        // The end spans lack an outer neighbour, so one is made by mirroring the inner knot
        // through the end knot.
        const Vec3 p0 = i == 0 ? step::sub(step::scale(pts[0], 2), pts[1]) : pts[i - 1];
        const Vec3 p1 = pts[i], p2 = at(i + 1);
        const Vec3 p3 = i + 2 < pts.size() ? pts[i + 2] : step::sub(step::scale(p2, 2), p1);
        const double t2 = t * t, t3 = t2 * t;
        Vec3 q{};
        for (int c = 0; c < 3; ++c)
            q[c] = 0.5 * (2 * p1[c] + (-p0[c] + p2[c]) * t + (2 * p0[c] - 5 * p1[c] + 4 * p2[c] - p3[c]) * t2 +
                          (-p0[c] + 3 * p1[c] - 3 * p2[c] + p3[c]) * t3);
        out.push_back(q);
    }
    return out;
}

std::vector<stl::StlTriangle> bent_tube_stl(std::size_t stations) {
    const std::vector<Vec3> path = bent_path(stations, 0.8);
    // A single band is enough, as only vertices and triangles are passed on and the face surfaces
    // play no part.
    const TubeSolid tube = tube_solid(path, 0.3, 24, {0, path.size() - 1});
    return stl_triangles(tube.solid.vertices, tube.solid.triangles);
}

double exact_bent_tube_volume() {
    // 4001 stations put 1000 chords in each of the four spans, so their sum comes close to the
    // curve's length. The factor 10 below turns it into millimetres.
    const auto path = bent_path(4001, 0.8);
    double length = 0;
    for (std::size_t i = 1; i < path.size(); ++i) length += step::norm(step::sub(path[i], path[i - 1]));
    return std::numbers::pi * 9 * (10 * length);
}

// `count` must be at least 2; 5 stations lie at fractions 0, 0.25, 0.5, 0.75 and 1.
std::vector<Vec3> straight_path(const Vec3& a, const Vec3& b, std::size_t count) {
    std::vector<Vec3> out;
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(step::add(a, step::scale(step::sub(b, a), static_cast<double>(i) / static_cast<double>(count - 1))));
    return out;
}

std::vector<std::size_t> even_cuts(std::size_t stations, std::size_t step) {
    std::vector<std::size_t> cuts;
    // Stopping before the last station keeps it from being listed twice: 10 stations with step 4
    // give 0, 4, 8, 9. A step of 0 would never end.
    for (std::size_t i = 0; i + 1 < stations; i += step) cuts.push_back(i);
    cuts.push_back(stations - 1);
    return cuts;
}

}  // namespace qel::test
