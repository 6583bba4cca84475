// The triangles of the blend that lie on the neighbour's side of the ring (and
// on the blend's own surface, so that they are not some other feature) go to
// the neighbour, and the neighbour's triangles on the blend's side come over
// (for a torus resting on a plane only those next to the torus, the plane being
// much larger than the ring). Triangles whose centroid lies on the ring itself
// take the side most of their edge neighbours have. Nothing is written before
// every test has passed.
#include "qel/facet/passes/blend_seam.hpp"

#include <algorithm>
#include <map>
#include <string>

#include "qel/core/env.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/polyhedron_queries.hpp"

namespace qel::facet {
namespace {

using step::Vec3;

constexpr double kOffRing = 1e-6;     // centroid offset beyond which a triangle has a side
constexpr double kArcOnRing = 0.0003; // end nodes of curved border edges must lie this near the ring
constexpr int kNearSteps = 3;         // corner-contact steps from the blend for a plane's triangles

// A missing distance counts as outside, and so does NaN, because the comparison is then false.
bool within(const std::optional<double>& d, double tol) { return d && *d <= tol; }

// Side 1: blend, side 0: neighbour; two smoothing passes over the triangles on
// the ring, each taking the side most of its edge neighbours have.
void seam_label_smoothing(const Polyhedron& p, std::map<Id, int>& side, const SeamRing& ring) {
    // Maps each triangle edge to the labelled triangles on it. Triangles of third faces are not in
    // the map and have no vote.
    std::map<PairKey, std::vector<Id>> by_side;
    for (const auto& [t, s] : side) {
        const Triangle& tri = qel::at(p.triangles, t);
        for (int i = 0; i < 3; ++i) by_side[pair_key(tri[i], tri[(i + 1) % 3])].push_back(t);
    }
    std::vector<Id> undecided;
    for (const auto& [t, s] : side)
        if (std::abs(ring_side(p, ring, t)) <= kOffRing) undecided.push_back(t);
    // Labels change in place, so a triangle sees the new labels of those handled before it, and
    // the second pass carries a change further along the ring.
    for (int pass = 0; pass < 2; ++pass)
        for (Id t : undecided) {
            const Triangle& tri = qel::at(p.triangles, t);
            int n = 0, k = 0;
            for (int i = 0; i < 3; ++i)
                for (Id o : by_side.at(pair_key(tri[i], tri[(i + 1) % 3]))) {
                    if (o == t) continue;
                    ++n;
                    k += side.at(o);
                }
            // With three neighbours, two of them blend, 4 > 3 gives side 1. A tie, such as one of
            // two, or no neighbour at all passes neither test and keeps the label.
            if (2 * k > n) side[t] = 1;
            if (2 * k < n) side[t] = 0;
        }
}

std::uint64_t count_new(const std::vector<Id>& now, const std::vector<Id>& before) {
    const std::set<Id> old(before.begin(), before.end());
    std::uint64_t n = 0;
    for (Id t : now) n += old.contains(t) ? 0 : 1;
    return n;
}

// The tangent ring is tried first for any pair; the fallback depends on the blend, a torus using
// its circle on a plane and a height field the border nodes it has with N. Other blends have no
// fallback.
std::optional<SeamRing> find_ring(const Polyhedron& p, const step::Face& b, const step::Face& n, Id N, double tol) {
    if (auto ring = tangent_continuation(b.surface, n.surface, tol)) return ring;
    if (std::holds_alternative<step::Torus>(b.surface)) return torus_plane_ring(b.surface, n.surface, tol);
    if (std::holds_alternative<step::HeightField>(b.surface)) return blend_nodes(p, b.loops, N);
    return std::nullopt;
}

}  // namespace

// Gives the index of the one loop that uses any of the edges. No such loop and more than one both
// give nullopt, so callers cannot tell these cases apart.
std::optional<std::size_t> common_loop(const std::vector<step::Loop>& loops, const std::unordered_set<Id, IdHash>& edges) {
    std::optional<std::size_t> found;
    for (std::size_t l = 0; l < loops.size(); ++l) {
        const bool uses = std::any_of(loops[l].begin(), loops[l].end(),
                                      [&](const step::EdgeUse& u) { return edges.contains(u.edge); });
        if (!uses) continue;
        if (found) return std::nullopt;
        found = l;
    }
    return found;
}

// Corners alone are not enough on a curved surface: a chord of length 6 between two points of a
// circle of radius 5 has its midpoint 1 inside it. Edge midpoints and the centroid catch such
// triangles. An empty list passes.
bool on_surface_samples(const Polyhedron& p, const std::vector<Id>& triangles, const step::Surface& surface, double tol) {
    for (Id t : triangles) {
        const Triangle& tri = qel::at(p.triangles, t);
        const Vec3& a = qel::at(p.vertices, tri[0]);
        const Vec3& b = qel::at(p.vertices, tri[1]);
        const Vec3& c = qel::at(p.vertices, tri[2]);
        const Vec3 samples[] = {a,
                                b,
                                c,
                                step::scale(step::add(a, b), 0.5),
                                step::scale(step::add(b, c), 0.5),
                                step::scale(step::add(c, a), 0.5),
                                step::divide(step::add(step::add(a, b), c), 3.0)};
        for (const Vec3& q : samples)
            if (!within(surface_distance(surface, q), tol)) return false;
    }
    return true;
}

std::set<Id> near_triangles(const Polyhedron& p, Id B, Id N) {
    std::unordered_set<Id, IdHash> corners;
    for (Id t : qel::at(p.tris, B))
        for (Id v : qel::at(p.triangles, t)) corners.insert(v);
    std::set<Id> near;
    for (int step = 0; step < kNearSteps; ++step) {
        // The triangles of a step are collected before their corners are added. Adding corners at
        // once would let one step run on through several layers, depending on the order of the
        // triangle list.
        std::vector<Id> found;
        for (Id t : qel::at(p.tris, N)) {
            if (near.contains(t)) continue;
            const Triangle& tri = qel::at(p.triangles, t);
            if (std::any_of(tri.begin(), tri.end(), [&](Id v) { return corners.contains(v); })) found.push_back(t);
        }
        for (Id t : found) {
            near.insert(t);
            for (Id v : p.triangles[t]) corners.insert(v);
        }
    }
    return near;
}

// Returns the number of triangles that changed face, 0 when there is nothing to move, or a short
// text naming the test that refused. The sequence is ring, shared border, side of the blend,
// candidates, surface tests, smoothing and only then the write.
BlendSeamOutcome rebuild_blend_seam(Polyhedron& p, Id B, Id N, double tol) {
    const auto& b_slot = qel::at(p.faces, B);
    const auto& n_slot = qel::at(p.faces, N);
    if (!b_slot || !n_slot) return std::string("gone");
    const step::Face b = *b_slot;
    const step::Face n = *n_slot;
    const bool corner = std::holds_alternative<step::HeightField>(b.surface);

    const auto ring = find_ring(p, b, n, N, tol);
    if (!ring) return std::string(corner ? "no end ring" : "not tangent");
    if (ring->kind == 1 && std::holds_alternative<step::Torus>(b.surface) && (b.loops.size() != 1 || n.loops.size() != 1))
        return std::string("ring");

    std::unordered_set<Id, IdHash> b_edges, common;
    for (const auto& loop : b.loops)
        for (const auto& use : loop) b_edges.insert(use.edge);
    for (const auto& loop : n.loops)
        for (const auto& use : loop)
            if (b_edges.contains(use.edge)) common.insert(use.edge);
    // This also refuses faces without a common edge, since an empty set matches no loop.
    const auto lb = common_loop(b.loops, common);
    if (!lb) return std::string("border on several loops");
    const auto ln = common_loop(n.loops, common);
    if (!ln) return std::string("border on several loops");
    const auto all_straight = [&](const step::Loop& loop) {
        return std::all_of(loop.begin(), loop.end(), [&](const step::EdgeUse& u) {
            return holds_alternative<step::Line>(qel::at(p.edges, u.edge).curve);
        });
    };
    // Looks at the whole loops that carry the border, not just the shared edges; one curved edge
    // anywhere in them rules out the straight route below.
    const bool straight = all_straight(b.loops[*lb]) && all_straight(n.loops[*ln]);

    const std::vector<Id>& b_tris = qel::at(p.tris, B);
    const std::vector<Id>& n_tris = qel::at(p.tris, N);
    std::uint64_t plus = 0, minus = 0;
    for (Id t : b_tris) {
        const double s = ring_side(p, *ring, t);
        plus += s > kOffRing ? 1 : 0;
        minus += s < -kOffRing ? 1 : 0;
    }
    // At least three quarters of the blend's decided triangles must lie on one side, with the
    // bound rounded down: 6 against 3 gives 6.75, cut to 6, and passes, while 5 against 4 fails.
    // Triangles on the ring are not counted.
    const auto majority = static_cast<std::uint64_t>(0.75 * static_cast<double>(plus + minus));
    if (std::max(plus, minus) < majority) return std::string("blend on both sides");
    // The sign is chosen so that s times ring_side is negative on the blend's side and positive on
    // the neighbour's, whichever way the ring is oriented.
    const double s = plus > minus ? -1.0 : 1.0;

    std::optional<std::set<Id>> near;
    // Without a circle, near stays empty and the neighbour's triangles are taken from the whole
    // face.
    if (ring->circle) near = near_triangles(p, B, N);
    std::vector<Id> to_neighbour, to_blend;
    for (Id t : b_tris)
        if (s * ring_side(p, *ring, t) > kOffRing && on_surface_samples(p, {t}, b.surface, tol))
            to_neighbour.push_back(t);
    for (Id t : n_tris)
        if (s * ring_side(p, *ring, t) < -kOffRing && (!near || near->contains(t))) to_blend.push_back(t);

    if (switch_on("QF_TRACE")) {
        const std::set<Id> n_set(n_tris.begin(), n_tris.end());
        std::uint64_t both = 0;
        for (Id t : b_tris) both += n_set.contains(t) ? 1 : 0;
        trace_out("seam " + std::to_string(B) + "|" + std::to_string(N) + ": blend " + std::to_string(plus) + "+/" +
                  std::to_string(minus) + "-, to_c " + std::to_string(to_neighbour.size()) + " to_t " +
                  std::to_string(to_blend.size()) + ", T " + std::to_string(b_tris.size()) + " C " +
                  std::to_string(n_set.size()) + " both " + std::to_string(both));
    }
    // Triangles on the ring alone do not start a change: smoothing runs only if some triangle lies
    // clearly on the wrong side.
    if (to_neighbour.empty() && to_blend.empty()) return std::uint64_t{0};
    // Triangles must also fit the face that receives them. For a height-field blend this is asked
    // only of those going to the neighbour.
    if (!on_surface_samples(p, to_neighbour, n.surface, tol) ||
        (!corner && !on_surface_samples(p, to_blend, b.surface, tol)))
        return std::string("off the other surface");

    // Present ownership is written first and the moves over it, so this order matters. Triangles
    // on the ring enter smoothing with the label of their present face.
    std::map<Id, int> side;
    for (Id t : b_tris) side[t] = 1;
    for (Id t : n_tris) side[t] = 0;
    for (Id t : to_neighbour) side[t] = 0;
    for (Id t : to_blend) side[t] = 1;
    seam_label_smoothing(p, side, *ring);
    SeamBorder border{B, N, *lb, *ln, common, *ring, corner, {}, {}, 0};
    for (const auto& [t, k] : side) (k ? border.blend_tris : border.neighbour_tris).push_back(t);
    // Counted after smoothing, so ring triangles that changed face are included. It must come
    // before the lists are replaced below, because b_tris and n_tris refer to those lists in the
    // model.
    border.moved = count_new(border.blend_tris, b_tris) + count_new(border.neighbour_tris, n_tris);

    // Straight borders and height-field blends get a new border from rebuild_seam_border.
    // Otherwise the loops and edges stay as they are and only the triangle lists change.
    if (straight || corner) return rebuild_seam_border(p, border, tol);
    for (Id e : common)
        for (Id v : {Id{p.edges[e].a}, Id{p.edges[e].b}})
            if (!(ring_deviation(*ring, qel::at(p.vertices, v)) <= kArcOnRing)) return std::string("arcs");
    p.tris[B] = std::move(border.blend_tris);
    p.tris[N] = std::move(border.neighbour_tris);
    return border.moved;
}

}  // namespace qel::facet
