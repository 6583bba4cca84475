/*
 * Checks the boundary loops of a face and returns the first fault found as a short text, or
 * nothing. `loop_faults` runs the tests in a fixed order: some edge use, enough area, no repeated
 * node, no short side or spike, and last the crossings. Both public checks go through it and
 * differ only in which loops the crossing test sees. Corners are read as the start node of each
 * use, so a side ends where the next use starts.
 */
#include "qel/facet/geometry/loop_validity.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "geometry/uv_plane.hpp"
#include "polyhedron/ids.hpp"
#include "qel/core/fault.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/uv_crossings.hpp"

namespace qel::facet {

using namespace qel::step;

namespace {

// The step from a to b in the face's (u, v) plane; (0, 0) on the kinds that
// have no simple unrolling here.
Vec2 uv_step(const Surface& surface, const Vec3& a, const Vec3& b) {
    if (const auto* s = std::get_if<Plane>(&surface)) {
        const PlaneFrame f = plane_frame(s->normal);
        const Vec3 d = sub(b, a);
        return {dot(f.e1, d), dot(f.e2, d)};
    }
    // Unrolls around the axis: arc length at radius `r`, then height along the axis. Wrapping the
    // difference takes the short way round, so a step from 350 to 10 degrees counts as 20 and not
    // -340. A cone is measured with its one `r` at every height.
    const auto axial = [&](const Vec3& origin, const Vec3& axis, double r) {
        const PlaneFrame f = plane_frame(axis);
        return Vec2{r * wrap_angle(angle_about(b, origin, f) - angle_about(a, origin, f)),
                    dot(sub(b, origin), axis) - dot(sub(a, origin), axis)};
    };
    if (const auto* s = std::get_if<Cylinder>(&surface)) return axial(s->origin, s->axis, s->r);
    if (const auto* s = std::get_if<Cone>(&surface)) return axial(s->origin, s->axis, s->r);
    if (const auto* s = std::get_if<Torus>(&surface)) {
        const PlaneFrame f = plane_frame(s->axis);
        const auto phi = [s](const Vec3& x) { return torus_phi(*s, x); };
        return {s->major * wrap_angle(angle_about(b, s->center, f) - angle_about(a, s->center, f)),
                s->minor * wrap_angle(phi(b) - phi(a))};
    }
    return {0, 0};
}

bool is_line(const Polyhedron& p, const EdgeUse& u) {
    return holds_alternative<Line>(qel::at(p.edges, u.edge).curve);
}

// Looks for a corner V where the boundary turns back on itself: the cosine between the steps P to
// V and V to N is below -0.9995, a turn of more than about 178 degrees. Only corners between two
// straight edges count, because the chord of a curved edge does not give its direction at the
// corner.
bool has_spike(const Polyhedron& p, const Surface& surface, const Loop& loop) {
    const std::size_t k = loop.size();
    for (std::size_t i = 0; i < k; ++i) {
        const EdgeUse& prev = loop[(i + k - 1) % k];
        if (!is_line(p, loop[i]) || !is_line(p, prev)) continue;
        const Vec3& P = qel::at(p.vertices, use_start_node(p.edges, prev));
        const Vec3& V = qel::at(p.vertices, use_start_node(p.edges, loop[i]));
        const Vec3& N = qel::at(p.vertices, use_start_node(p.edges, loop[(i + 1) % k]));
        const Vec2 s1 = uv_step(surface, P, V);
        const Vec2 s2 = uv_step(surface, V, N);
        const double lengths = std::hypot(s1[0], s1[1]) * std::hypot(s2[0], s2[1]);
        // The floor on the lengths avoids a division by zero. A step of (0, 0), as on kinds that
        // `uv_step` does not unroll, gives 0 here and leaves the decision to the test in space
        // below.
        if ((s1[0] * s2[0] + s1[1] * s2[1]) / std::max(lengths, 1e-300) < -0.9995) return true;
        if (dot(normalized(sub(V, P)), normalized(sub(N, V))) < -0.9995) return true;
    }
    return false;
}

bool has_short_side(const Polyhedron& p, const Loop& loop) {
    const std::size_t k = loop.size();
    for (std::size_t i = 0; i < k; ++i) {
        const Vec3& a = qel::at(p.vertices, use_start_node(p.edges, loop[i]));
        const Vec3& b = qel::at(p.vertices, use_start_node(p.edges, loop[(i + 1) % k]));
        if (norm(sub(b, a)) < 1e-6) return true;
    }
    return false;
}

// Stereographic projection of the boundary from the sphere point opposite the
// mean direction of its vertices; any proper crossing of two chords counts.
bool sphere_loops_cross(const Polyhedron& p, const Sphere& sphere, const Face& face) {
    struct Node {
        Id id;
        Vec3 g;
    };
    std::vector<std::vector<Node>> loops;
    Vec3 s{0, 0, 0};
    for (const Loop& loop : face.loops) {
        std::vector<Node> nodes;
        for (const EdgeUse& u : loop) {
            const Id v = use_start_node(p.edges, u);
            // Only the direction from the centre matters, so the radius drops out of the
            // projection.
            const Vec3 g = normalized(sub(qel::at(p.vertices, v), sphere.center));
            s = add(s, g);
            nodes.push_back({v, g});
        }
        loops.push_back(std::move(nodes));
    }
    const double len = norm(s);
    // Directions that cancel out, such as vertices spread evenly round a great circle, give no
    // point to project from, and no crossing is reported.
    if (len < 1e-9) return false;
    const Vec3 n = scale(s, 1 / len);
    const PlaneFrame f = plane_frame(n);
    struct Seg {
        Vec2 a, b;
        Id ia, ib;
    };
    const auto project = [&](const Vec3& g) {
        // A direction at `n` lands on the origin and one at 90 degrees from it at distance 1. The
        // divisor nears zero towards the opposite point, so the floor keeps the result finite.
        const double k = std::max(1 + dot(g, n), 1e-9);
        return Vec2{dot(g, f.e1) / k, dot(g, f.e2) / k};
    };
    std::vector<Seg> segs;
    for (const auto& nodes : loops)
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            const Node& x = nodes[i];
            const Node& y = nodes[(i + 1) % nodes.size()];
            segs.push_back({project(x.g), project(y.g), x.id, y.id});
        }
    for (std::size_t i = 0; i < segs.size(); ++i)
        for (std::size_t j = i + 1; j < segs.size(); ++j) {
            const Seg& s1 = segs[i];
            const Seg& s2 = segs[j];
            // Chords with a common vertex meet there by right. `loop_faults` has already turned
            // away repeated nodes, so such chords are neighbours in one loop.
            if (s1.ia == s2.ia || s1.ia == s2.ib || s1.ib == s2.ia || s1.ib == s2.ib) continue;
            if (segments_cross(s1.a, s1.b, s2.a, s2.b)) return true;
        }
    return false;
}

}  // namespace

// Lists each node visited more than once, within a loop or across loops, in the order in which the
// walk first returns to it. The walk 5, 8, 5, 9, 8, 5 gives 5 and then 8.
std::vector<Id> repeated_nodes(const std::vector<Edge>& edges, const std::vector<Loop>& loops) {
    // (node, place in the walk), sorted: a node's visits lie side by side, and
    // the second of them is where the walk first comes back to it.
    std::vector<std::pair<Id, std::size_t>> visits;
    for (const Loop& loop : loops)
        for (const EdgeUse& u : loop) visits.emplace_back(use_start_node(edges, u), visits.size());
    std::sort(visits.begin(), visits.end());
    std::vector<std::pair<std::size_t, Id>> again;
    // Holds at the second visit of a node only; the look two places back rules out the third and
    // later ones.
    for (std::size_t i = 1; i < visits.size(); ++i)
        if (visits[i].first == visits[i - 1].first && (i < 2 || visits[i - 2].first != visits[i].first))
            again.emplace_back(visits[i].second, visits[i].first);
    std::sort(again.begin(), again.end());
    std::vector<Id> out;
    out.reserve(again.size());
    for (const auto& [at, v] : again) out.push_back(v);
    return out;
}

namespace {

// check_face_loops, with the crossings counted among the loops of the given
// indices alone when `among` is set.
std::optional<std::string> loop_faults(const Polyhedron& p, Id f, const std::span<const std::size_t>* among) {
    const auto& slot = qel::at(p.faces, f);
    if (!slot) fault("check_face_loops on a removed face");
    const Face& face = *slot;

    bool any_use = false;
    for (const Loop& loop : face.loops) any_use = any_use || !loop.empty();
    if (!any_use) return "no loop";

    // Triangle areas are never negative, so the sum only grows: it stops once
    // it reaches the bound, which on a large face is within its first triangles.
    constexpr double kLeastArea = 1e-4;
    double area = 0;
    for (const Id t : qel::at(p.tris, f)) {
        const Triangle& tri = qel::at(p.triangles, t);
        area += triangle_normal(p.vertices, {id32(tri[0]), id32(tri[1]), id32(tri[2])}).area;
        if (area >= kLeastArea) break;
    }
    if (area < kLeastArea) return "no area";

    if (!repeated_nodes(p.edges, face.loops).empty()) return "a node twice";

    for (const Loop& loop : face.loops) {
        // A loop of a single use starts and ends at the same vertex, so its side would measure 0.
        // With two uses N is the same vertex as P, and two straight sides would pass for a spike;
        // hence the minimum sizes.
        if (loop.size() >= 2 && has_short_side(p, loop)) return "an edge without length";
        if (loop.size() >= 3 && has_spike(p, face.surface, loop)) return "a spike";
    }

    if (among) {
        // The partial face keeps the surface and sense but holds only the chosen loops, picked by
        // their index in `face.loops`. The tests above have still covered all loops.
        Face part{face.surface, {}, face.sense};
        part.loops.reserve(among->size());
        for (const std::size_t l : *among) part.loops.push_back(qel::at(face.loops, l));
        if (uv_crossings(p, part) != 0) return "loops cross or wind alone";
    } else if (const auto* sphere = std::get_if<Sphere>(&face.surface)) {
        if (sphere_loops_cross(p, *sphere, face)) return "loops cross";
    } else if (uv_crossings(p, face) != 0) {
        return "loops cross or wind alone";
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> check_face_loops(const Polyhedron& p, Id f) { return loop_faults(p, f, nullptr); }

std::optional<std::string> check_face_loops_among(const Polyhedron& p, Id f, std::span<const std::size_t> loops) {
    const auto& slot = qel::at(p.faces, f);
    // A removed face passes this test and is reported as a fault by `loop_faults` instead.
    if (slot && !std::holds_alternative<Plane>(slot->surface)) fault("check_face_loops_among on a face that is not a plane");
    return loop_faults(p, f, &loops);
}

}  // namespace qel::facet
