// Border smoothing after a tidy. The free nodes are those in the middle of a
// straight border run between the face and one neighbour (of at least 20 mesh
// triangles, on a Plane, Cylinder, Cone or Torus) that no third face and no
// curved edge touches. Thirty sweeps move each free node, near the midpoint of
// its two border neighbours, onto the crease of the two surfaces or onto the
// neighbour's surface where that also lies on the face's; a move that turns a
// mesh triangle over is taken back. Then faces whose loops now cross or turn
// over get their nodes back, up to four times, and if that does not settle,
// every move of the call is undone.
#include "qel/facet/tidy/tidy_smooth.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/step_face_validity.hpp"
#include "qel/facet/geometry/uv_crossings.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"

namespace qel::facet {
namespace {

using step::Vec3;

// Together with the surface test in smooth_borders this limit looks at the neighbour only. The
// target face itself may have fewer triangles.
constexpr std::size_t kNeighbourTris = 20;  // neighbours with fewer mesh triangles keep their border
constexpr int kSweeps = 30;
constexpr int kCreaseSteps = 12;            // alternating projections onto the two surfaces
constexpr int kCheckCycles = 4;

using step::cross;
using step::dot;
using step::sub;

// Relies on the surface variant listing its alternatives in the order of SurfaceKind: a kind
// placed before Torus becomes smoothable without any change here.
bool smoothable(const step::Surface& s) { return s.index() <= static_cast<std::size_t>(step::SurfaceKind::Torus); }

// One node that may move. side_a and side_b are the far ends of its two border edges and face is
// the neighbour across both. They are ids, not points, so a sweep reads wherever those ends stand
// by then.
struct FreeNode {
    Id node, side_a, side_b, face;
};

// What is compared before and after smoothing. A planar face fills normals and crossings, a curved
// one only uv_faults; the unused parts stay empty or zero, so one comparison serves both.
struct LoopState {
    std::vector<Vec3> normals;
    std::uint64_t crossings = 0;
    std::uint64_t uv_faults = 0;
};

std::optional<LoopState> next_loop_state(const Polyhedron& p, Id f) {
    const auto& face = qel::at(p.faces, f);
    if (!face) return std::nullopt;
    if (std::holds_alternative<step::Plane>(face->surface)) return LoopState{loop_normals(p, f), loop_crosses(p, f), 0};
    return LoopState{{}, 0, uv_crossings(p, *face)};
}

// Judges a face against its own earlier state, so one that began with two crossings passes with
// two and fails with three.
bool next_bad_face(const LoopState& before, const LoopState& now) {
    if (now.crossings > before.crossings || now.uv_faults > before.uv_faults) return true;
    if (now.normals.size() != before.normals.size()) return true;
    // A loop normal of length 1e-12 or less has no usable direction and is skipped. The negated
    // test also counts a right angle or a NaN as turned.
    for (std::size_t i = 0; i < before.normals.size(); ++i)
        if (std::sqrt(dot(before.normals[i], before.normals[i])) > 1e-12 && !(dot(before.normals[i], now.normals[i]) > 0))
            return true;
    return false;
}

// Needs the states recorded before the first move. A face without a state now is passed over, not
// reported.
std::vector<Id> faces_gone_bad(const Polyhedron& p, const std::map<Id, LoopState>& before) {
    std::vector<Id> out;
    for (const auto& [f, state] : before) {
        const auto now = next_loop_state(p, f);
        if (now && next_bad_face(state, *now)) out.push_back(f);
    }
    return out;
}

std::optional<Vec3> tri_normal(const Polyhedron& p, const Triangle& t) {
    const Vec3 a = qel::at(p.vertices, t[0]);
    const Vec3 n = step::area_vector(a, qel::at(p.vertices, t[1]), qel::at(p.vertices, t[2]));
    const double len2 = dot(n, n);
    // Written as a negation so that a NaN length also gives no normal, which keeps the division
    // below away from zero.
    if (!(len2 >= 1e-30)) return std::nullopt;
    const double len = std::sqrt(len2);
    return Vec3{n[0] / len, n[1] / len, n[2] / len};
}

}  // namespace

namespace border {
// Distance carries no side, so every step tries both directions along the normal and keeps the
// nearer point. From 2 above a plane with an upward normal the candidates lie 4 above it and on
// it, and the second wins. On curved surfaces up to three steps close in. The result may still be
// off the surface, so callers check it.
std::optional<Vec3> project_along_normal(const step::Surface& s, const Vec3& p) {
    const auto d0 = surface_distance(s, p);
    if (!d0) return std::nullopt;
    if (*d0 < 1e-12) return p;
    Vec3 q = p;
    double d = *d0;
    for (int step = 0; step < 3; ++step) {
        const auto n = surface_normal(s, q);
        if (!n) return std::nullopt;
        const Vec3 up{q[0] + d * (*n)[0], q[1] + d * (*n)[1], q[2] + d * (*n)[2]};
        const Vec3 down{q[0] - d * (*n)[0], q[1] - d * (*n)[1], q[2] - d * (*n)[2]};
        const auto du = surface_distance(s, up), dd = surface_distance(s, down);
        if (!du || !dd) return std::nullopt;
        if (*du < *dd) q = up, d = *du;
        else q = down, d = *dd;
        if (step < 2 && d < 1e-12) return q;
    }
    return q;
}
}  // namespace border

// Returns the largest distance a vertex ended up from its start, or 0 when nothing moved or all
// was undone. Only vertex positions change; faces, edges and triangles keep their ids.
double smooth_borders(Polyhedron& p, Id target, double work_tol) {
    const auto& tface = qel::at(p.faces, target);
    if (!tface || !smoothable(tface->surface)) return 0;
    const bool trace = switch_on("QF_TRACE");

    const EdgeFaces map = edge_faces(p.faces);
    std::map<Id, std::vector<std::pair<Id, Id>>> border;
    for (const auto& loop : tface->loops)
        for (const auto& use : loop) {
            const step::Edge& e = qel::at(p.edges, use.edge);
            if (!holds_alternative<step::Line>(e.curve)) continue;
            for (const FaceUse& u : edge_uses(map, use.edge)) {
                if (u.face == target || !p.faces[u.face] || !smoothable(p.faces[u.face]->surface) ||
                    qel::at(p.tris, u.face).size() < kNeighbourTris)
                    continue;
                // Both ends record the edge. On a run A-B-C beside face G, B collects (A, G) and
                // (C, G), while A and C get one entry each from this run.
                border[e.a].push_back({e.b, u.face});
                border[e.b].push_back({e.a, u.face});
            }
        }

    std::unordered_map<Id, std::set<Id>, IdHash> node_faces;
    std::unordered_set<Id, IdHash> pinned;
    for (Id f = 0; f < p.faces.size(); ++f) {
        if (!p.faces[f]) continue;
        for (const auto& loop : p.faces[f]->loops)
            for (const auto& use : loop) {
                const step::Edge& e = qel::at(p.edges, use.edge);
                // Taking just the start node of a use is enough, because in a closed loop the end
                // of one use is the start of the next.
                node_faces[use.forward ? e.a : e.b].insert(f);
                if (!holds_alternative<step::Line>(e.curve)) pinned.insert(e.a), pinned.insert(e.b);
            }
    }
    std::unordered_map<Id, std::vector<Id>, IdHash> node_tris;
    for (Id t = 0; t < p.triangles.size(); ++t)
        for (const Id v : p.triangles[t]) {
            auto& list = node_tris[v];
            // Triangles come in rising order, so looking at the last entry is enough to list a
            // triangle once even if it repeats a vertex.
            if (list.empty() || list.back() != t) list.push_back(t);
        }

    std::vector<FreeNode> free;
    for (const auto& [v, entries] : border) {
        // Two entries with the same neighbour mean the middle of a run. An end of the run, or a
        // node where the neighbour changes, fails here and stays as a fixed anchor.
        if (entries.size() != 2 || entries[0].second != entries[1].second || pinned.count(v)) continue;
        const auto it = node_faces.find(v);
        if (it == node_faces.end() || it->second.size() != 2) continue;
        free.push_back({v, entries[0].first, entries[1].first, entries[0].second});
    }

    std::set<Id> affected{target};
    for (const FreeNode& n : free) affected.insert(n.face);
    // Must be taken before the sweeps, as must the backup: both are the reference for the checks
    // and the undo at the end.
    std::map<Id, LoopState> before;
    for (const Id f : affected)
        if (auto s = next_loop_state(p, f)) before.emplace(f, std::move(*s));
    const Points backup = p.vertices;
    if (trace)
        trace_out("smooth " + std::to_string(target) + ": border nodes " + std::to_string(border.size()) + ", free " +
                  std::to_string(free.size()));

    std::map<std::string, std::uint64_t> reasons;
    // Moves take effect at once, so a later node in the same sweep already sees its neighbour's
    // new place. Nodes go in rising id order.
    for (int sweep = 0; sweep < kSweeps; ++sweep)
        for (const FreeNode& n : free) {
            if (!p.faces[n.face]) continue;
            const Vec3 a = qel::at(p.vertices, n.side_a), b = qel::at(p.vertices, n.side_b);
            const Vec3 mid{(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2};
            const double reach = step::distance(a, b);
            const step::Surface& sg = p.faces[n.face]->surface;
            const step::Surface& sf = p.faces[target]->surface;
            const auto within = [&](const step::Surface& s, const Vec3& q, double lim) {
                const auto d = surface_distance(s, q);
                return d && *d <= lim;
            };
            // First candidate: the midpoint put on the neighbour's surface alone, kept only if the
            // target's surface is within work_tol there too.
            std::optional<Vec3> direct = border::project_along_normal(sg, mid);
            if (direct && !(within(sg, *direct, 0.5 * work_tol) && within(sf, *direct, work_tol))) direct.reset();
            // Second candidate: the midpoint projected in turn onto both surfaces. Both must then
            // lie within half of work_tol, as twelve rounds need not bring them together.
            std::optional<Vec3> crease = mid;
            for (int k = 0; k < kCreaseSteps && crease; ++k) {
                crease = border::project_along_normal(sg, *crease);
                if (crease) crease = border::project_along_normal(sf, *crease);
            }
            if (crease && !(within(sg, *crease, 0.5 * work_tol) && within(sf, *crease, 0.5 * work_tol))) crease.reset();
            // Noted before the reach test, so the trace can tell a candidate that was too far off
            // from none at all.
            const bool found = direct || crease;
            if (direct && !(step::distance(*direct, mid) <= reach)) direct.reset();
            if (crease && !(step::distance(*crease, mid) <= reach)) crease.reset();
            if (!direct && !crease) {
                ++reasons[found ? "too far" : "no fit"];
                continue;
            }
            // The candidate nearer the midpoint wins and a tie goes to the direct one: 0.02
            // against 0.05 takes the first.
            const bool take_direct = direct && (!crease || step::distance(*direct, mid) <= step::distance(*crease, mid));
            ++reasons[take_direct ? "tangent" : "crease"];
            Vec3& pos = qel::at(p.vertices, n.node);
            const Vec3 old = pos;
            const auto tris = node_tris.find(n.node);
            // The normals have to be read before pos is written, since tri_normal uses the current
            // vertices.
            std::vector<std::optional<Vec3>> normals_before;
            if (tris != node_tris.end())
                for (const Id t : tris->second) normals_before.push_back(tri_normal(p, p.triangles[t]));
            pos = take_direct ? *direct : *crease;
            if (tris == node_tris.end()) continue;
            for (std::size_t i = 0; i < tris->second.size(); ++i) {
                const auto after = tri_normal(p, p.triangles[tris->second[i]]);
                // Only a turn past a right angle counts as a flip. A triangle too thin for a
                // normal before or after the move is not judged. The node returns to its place
                // before this move, not to the backup.
                if (normals_before[i] && after && !(dot(*normals_before[i], *after) >= 0)) {
                    pos = old;
                    ++reasons["flip"];
                    break;
                }
            }
        }
    if (trace) {
        std::string text = "{";
        for (const auto& [reason, count] : reasons)
            text += (text.size() > 1 ? ", \"" : "\"") + reason + "\": " + std::to_string(count);
        trace_out("smooth " + std::to_string(target) + ": " + text + "}");
    }

    // Giving back one face's nodes also moves nodes it shares with others, which may spoil a face
    // that was good, so the faces are checked again in the next cycle.
    for (int cycle = 0; cycle < kCheckCycles; ++cycle) {
        const std::vector<Id> bad = faces_gone_bad(p, before);
        if (bad.empty()) break;
        if (trace)
            trace_out("smooth " + std::to_string(target) + ": nodes of faces " + id_list_text(bad) +
                      " back (a loop would cross or turn)");
        for (const Id f : bad)
            for (const Id v : face_nodes(p, f)) qel::at(p.vertices, v) = qel::at(backup, v);
    }
    // The last cycle may have moved nodes after its check, so the result is tested once more
    // before it is kept.
    if (!faces_gone_bad(p, before).empty()) {
        p.vertices = backup;
        return 0;
    }
    double moved = 0;
    for (std::size_t v = 0; v < backup.size() && v < p.vertices.size(); ++v) {
        const double d = step::distance(p.vertices[v], backup[v]);
        if (d > moved) moved = d;
    }
    return moved;
}

}  // namespace qel::facet
