/*
 * Tests single faces of a polyhedron for boundaries that fail, and loops for sides that touch each
 * other. A face on one of four surface kinds is searched for necks, places where straight sides
 * nearly fold back on each other; a face of another kind is copied into a Brep of its own and
 * handed to check_face. In these face checks a true result or a report means that something was
 * found. Separately, a loop can be flattened along its Newell vector and its sides compared in
 * pairs. The polyhedron is only read, and an empty face slot yields no finding.
 */
#include "qel/facet/geometry/step_face_validity.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <unordered_map>

#include "geometry/uv_plane.hpp"
#include "qel/facet/geometry/newell.hpp"
#include "polyhedron/ids.hpp"
#include "qel/core/fault.hpp"
#include "qel/facet/geometry/uv_crossings.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/parallel/parallel.hpp"
#include "qel/facet/polyhedron_split.hpp"
#include "qel/step/check.hpp"

namespace qel::facet {

using namespace qel::step;

namespace {

// The kinds that the boundary check does not cover.
bool checked_by_necks(const Surface& s) {
    // A surface kind not listed here goes to check_face, so a new kind takes that path unless it
    // is added.
    return std::holds_alternative<Helicoid>(s) || std::holds_alternative<TubeField>(s) ||
           std::holds_alternative<Pipe>(s) || std::holds_alternative<Extrusion>(s);
}

// The face alone, with its own vertex and edge lists, arcs refitted to their ends.
Brep one_face_copy(const Polyhedron& p, const Face& face) {
    Brep brep;
    // New ids follow first use: vertices 7, 3, 7 become 0, 1, 0. An edge used twice, such as a
    // seam, is copied once and both uses refer to that copy, so it stays shared.
    std::unordered_map<Id, std::uint32_t, IdHash> vertex_ids;
    std::unordered_map<Id, std::uint32_t, IdHash> edge_ids;
    const auto vertex = [&](Id v) {
        const auto [it, fresh] = vertex_ids.emplace(v, id32(brep.vertices.size()));
        if (fresh) brep.vertices.push_back(qel::at(p.vertices, v));
        return it->second;
    };
    Face copy{face.surface, {}, face.sense};
    for (const Loop& loop : face.loops) {
        Loop out;
        for (const EdgeUse& u : loop) {
            auto it = edge_ids.find(u.edge);
            if (it == edge_ids.end()) {
                // Refit first, while e.a and e.b still index p.vertices; the next two lines make
                // them index brep.vertices.
                Edge e = refit_arc_ends(p.vertices, qel::at(p.edges, u.edge));
                e.a = vertex(e.a);
                e.b = vertex(e.b);
                it = edge_ids.emplace(u.edge, id32(brep.edges.size())).first;
                brep.edges.push_back(std::move(e));
            }
            out.push_back({it->second, u.forward});
        }
        copy.loops.push_back(std::move(out));
    }
    brep.faces.push_back(std::move(copy));
    return brep;
}

// One point per edge use, so a curved edge counts as the chord between its ends.
std::vector<Vec3> loop_polygon(const Polyhedron& p, const Loop& loop) {
    std::vector<Vec3> out;
    out.reserve(loop.size());
    for (const Id v : loop_nodes(p.edges, loop)) out.push_back(qel::at(p.vertices, v));
    return out;
}

// Inclusive: touching, an end on the other side and collinear overlap count.
// Two sides on one line pass the orientation products whether or not they
// meet, so collinear sides touch only when their extents along the line overlap.
bool sides_touch(const Vec2& a, const Vec2& b, const Vec2& c, const Vec2& d) {
    const double abc = orient2(a, b, c), abd = orient2(a, b, d), cda = orient2(c, d, a), cdb = orient2(c, d, b);
    // A positive product means both ends of one side lie strictly on the same side of the other's
    // line.
    if (abc * abd > 0 || cda * cdb > 0) return false;
    if (abc != 0 || abd != 0 || cda != 0 || cdb != 0) return true;
    // Compare along the axis where the two sides extend more. For (0,0)-(0,2) and (0,3)-(0,5) the
    // sums are 0 and 4, so k = 1 and 2 >= 3 fails: apart. Along axis 0 they would seem to touch.
    const int k = std::fabs(b[0] - a[0]) + std::fabs(d[0] - c[0]) >= std::fabs(b[1] - a[1]) + std::fabs(d[1] - c[1]) ? 0 : 1;
    return std::max(a[k], b[k]) >= std::min(c[k], d[k]) && std::max(c[k], d[k]) >= std::min(a[k], b[k]);
}

}  // namespace

Vec3 newell_vector(std::span<const Vec3> pts) {
    return newell_accumulate(pts.size(), [&](std::size_t i) -> const Vec3& { return pts[i]; });
}

namespace {

// The boundary check of a face of an analytic kind or a HeightField.
bool boundary_fails(const Polyhedron& p, const Face& face, double tol) {
    const Brep brep = one_face_copy(p, face);
    // Kept per thread, so that checking face after face allocates only when a
    // face outgrows the ones before it.
    thread_local FaceCheckScratch scratch;
    // A large face (a plate's cap with all its hole loops) spreads its check
    // over the workers.
    if (!scratch.spread)
        scratch.spread = [](std::size_t n, const std::function<void(std::size_t)>& job) {
            parallel_map(n, [&](std::uint64_t k) {
                job(static_cast<std::size_t>(k));
                return char{0};
            });
        };
    return check_face(brep, brep.faces[0], tol, scratch).has_value();
}

}  // namespace

// True marks a suspect face, which is what count_suspect_faces counts; an empty slot gives false.
bool face_valid(const Polyhedron& p, Id f, double tol) {
    const auto& slot = qel::at(p.faces, f);
    if (!slot) return false;
    if (checked_by_necks(slot->surface)) return face_valid_special(p, f, tol, {}, 1.0).has_value();
    return boundary_fails(p, *slot, tol);
}

// The same boundary check on a planar face cut down to the loops listed by index, taken in the
// given order.
bool face_valid_among(const Polyhedron& p, Id f, double tol, std::span<const std::size_t> loops) {
    const auto& slot = qel::at(p.faces, f);
    if (!slot) return false;
    if (!std::holds_alternative<Plane>(slot->surface)) fault("face_valid_among on a face that is not a plane");
    Face part{slot->surface, {}, slot->sense};
    part.loops.reserve(loops.size());
    for (const std::size_t l : loops) part.loops.push_back(qel::at(slot->loops, l));
    return boundary_fails(p, part, tol);
}

std::uint64_t count_suspect_faces(const Polyhedron& p, const FaceSet& faces, double tol) {
    std::uint64_t n = 0;
    for (const Id f : faces)
        if (face_valid(p, f, tol)) ++n;
    return n;
}

// Reports the first neck found, in loop order. A neck is two straight sides joined by a path of k
// = 0 to 2 short straight sides, running back alongside each other closer than tol * factor. The
// factor does not change the limit on the path's length.
std::optional<NeckReport> face_valid_special(const Polyhedron& p, Id f, double tol, const VertexSet& exempt,
                                             double factor) {
    const auto& slot = qel::at(p.faces, f);
    if (!slot) return std::nullopt;
    const double path_limit = 1.5 * tol;
    const double neck = tol * factor;
    const auto* plane = std::get_if<Plane>(&slot->surface);
    const Vec3 pn = plane ? normalized(plane->normal) : Vec3{0, 0, 0};
    // On a plane every length is taken across its normal.
    const auto flat = [&](const Vec3& x) { return plane ? sub(x, scale(pn, dot(x, pn))) : x; };

    for (std::size_t li = 0; li < slot->loops.size(); ++li) {
        const Loop& loop = slot->loops[li];
        const std::size_t n = loop.size();
        if (n <= 3) continue;
        const std::vector<Id> v = loop_nodes(p.edges, loop);
        // Index j + off around the loop; n is added before the cast so that off = -1 does not turn
        // into a huge unsigned value.
        const auto at = [&](std::size_t j, std::ptrdiff_t off) {
            return (j + n + static_cast<std::size_t>(off + static_cast<std::ptrdiff_t>(n))) % n;
        };
        const auto pos = [&](std::size_t i) { return flat(qel::at(p.vertices, v[i])); };
        const auto is_line = [&](std::size_t i) {
            return holds_alternative<Line>(qel::at(p.edges, loop[i].edge).curve);
        };
        for (std::size_t j = 0; j < n; ++j) {
            // The k + 2 sides looked at must leave at least two others in the loop, so a loop of
            // four sides tries k = 0 alone.
            for (std::size_t k = 0; k + 3 < n && k <= 2; ++k) {
                const std::size_t iu = at(j, -1), il = at(j, static_cast<std::ptrdiff_t>(k)),
                                  ik = at(j, static_cast<std::ptrdiff_t>(k) + 1);
                if (v[iu] == v[ik]) continue;
                if (exempt.contains(v[j])) continue;
                bool straight = true;
                // Lengths and distances below use end points only, which describe a side just when
                // it is straight.
                for (std::size_t s = 0; s < k + 2; ++s) straight = straight && is_line(at(iu, static_cast<std::ptrdiff_t>(s)));
                if (!straight) continue;
                double path = 0;
                for (std::size_t s = 0; s < k; ++s)
                    path += norm(sub(pos(at(j, static_cast<std::ptrdiff_t>(s) + 1)), pos(at(j, static_cast<std::ptrdiff_t>(s)))));
                // The path only grows with k, so no larger k can pass either.
                if (path >= path_limit) break;
                const Vec3 U = pos(iu), V = pos(j), L = pos(il), K = pos(ik);
                const Vec3 a = sub(U, V);
                const Vec3 b = sub(K, L);
                // Both vectors point away from the path, so a positive product means the sides run
                // the same way. A side of zero length also drops out here, before the division by
                // dot(dir, dir).
                if (dot(a, b) <= 0) continue;
                // The shorter side's far end is dropped onto the longer side. With V (0,0), U
                // (10,0), L (0,0.01), K (4,0.01), K is taken: t = 40 / 100 = 0.4, the foot is
                // (4,0) and the gap 0.01.
                const bool a_short = norm(a) <= norm(b);
                const Vec3& far = a_short ? U : K;
                const Vec3& base = a_short ? L : V;
                const Vec3& dir = a_short ? b : a;
                const double t = dot(sub(far, base), dir) / dot(dir, dir);
                const Vec3 foot = add(base, scale(dir, t));
                // The foot must lie strictly inside the longer side, so equal parallel sides with
                // level ends, where t = 1, are not reported.
                if (t > 0 && t < 1 && norm(sub(far, foot)) < neck)
                    return NeckReport{li, iu, k + 2, v[j], norm(a) > norm(b)};
            }
        }
    }
    return std::nullopt;
}

// Entry l belongs to the face's loop l; an empty slot gives an empty list.
std::vector<Vec3> loop_normals(const Polyhedron& p, Id f) {
    const auto& slot = qel::at(p.faces, f);
    std::vector<Vec3> out;
    if (!slot) return out;
    for (const Loop& loop : slot->loops) out.push_back(newell_vector(loop_polygon(p, loop)));
    return out;
}

// Counts vertices, not crossings: a single crossing of two sides adds four, one for each of their
// ends.
std::uint64_t loop_crosses(const Polyhedron& p, Id f) {
    const auto& slot = qel::at(p.faces, f);
    if (!slot) return 0;
    std::uint64_t count = 0;
    for (const Loop& loop : slot->loops) {
        if (loop.empty()) continue;
        const std::vector<Vec3> pts = loop_polygon(p, loop);
        const Vec3 n = newell_vector(pts);
        // Without a usable normal there is no plane to flatten the loop onto.
        if (norm(n) < 1e-12) continue;
        for (std::size_t i = 0; i < pts.size(); ++i)
            if (loop_in_plane(pts, i, n)) ++count;
    }
    return count;
}

// Whether either side meeting at points[index] touches a side it shares no end with, seen along
// the normal. Reversing the normal mirrors the picture and leaves the answer unchanged.
bool loop_in_plane(const std::vector<Vec3>& points, std::optional<std::uint64_t> index, const Vec3& normal) {
    if (!index) return false;
    if (points.empty()) fault("index out of range");
    const std::size_t n = points.size();
    // A triangle or less has no side that is not adjacent to another.
    if (n <= 3) return false;
    const std::size_t i = *index;
    // Called for its effect alone, since q is indexed with plain brackets below.
    qel::at(points, i);
    const PlaneFrame f = plane_frame(normalized(normal));
    std::vector<Vec2> q;
    q.reserve(n);
    for (const Vec3& x : points) q.push_back({dot(f.e1, x), dot(f.e2, x)});
    const std::size_t prev = (i + n - 1) % n, next = (i + 1) % n;
    // The side entering i against every side (j - 1, j) not sharing i - 1 or i.
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t jp = (j + n - 1) % n;
        // Neighbours share an end, which the inclusive test would always report. With n = 5 and i
        // = 2, side (1, 2) is tested against (4, 0) and (3, 4) only.
        if (j == i || jp == i || j == prev) continue;
        if (sides_touch(q[prev], q[i], q[jp], q[j])) return true;
    }
    // The side leaving i against every side (j, j + 1) not sharing i or i + 1.
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t jn = (j + 1) % n;
        if (j == i || jn == i || j == next) continue;
        if (sides_touch(q[i], q[next], q[j], q[jn])) return true;
    }
    return false;
}

}  // namespace qel::facet
