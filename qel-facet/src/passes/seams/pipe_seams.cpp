// A face round a periodic surface has no seam until one is cut: the rims wind
// round the surface and nothing in the boundary marks where the periodic
// parameter may start. The seam goes where it is farthest from every hole: 64
// candidate angles are scored by their distance from the nearest hole vertex.
// A shortest-path search over the face's mesh edges then runs from the lower
// rim to the other, its cost made of the angle strayed from the target and the
// angle turned per step (both as lengths through `scale`) plus the edge length,
// weighted up away from the target. Vertices of holes are never passed through.
// The path becomes new straight edges and the two rims one loop with it.
#include "qel/facet/passes/pipe_seams.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <queue>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "geometry/uv_plane.hpp"
#include "qel/core/angles.hpp"
#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/numerics.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/step/face_domain.hpp"
#include "qel/step/surface_eval.hpp"

namespace qel::facet {
namespace {

using step::Vec3;

constexpr int kCandidates = 64;        // seam angles tried, evenly round the turn
constexpr double kAngleWeight = 10.0;  // weight of an angle (as a length) in the path cost
constexpr double kBelowSeam = 0.001;   // the range starts this far below the seam's lowest angle
constexpr double kFullTurn = 6.283185306179586;  // 2 pi less 1e-9: a phi range this wide closes

// The points of a loop in its running direction: each use's start vertex and,
// for a curved edge, points along its curve, so that an arc or spline spanning
// a large part of a turn adds its real steps rather than one ambiguous jump.
std::vector<step::Vec3> loop_run_points(const Polyhedron& p, const step::Loop& loop) {
    std::vector<step::Vec3> pts;
    for (const auto& use : loop) {
        const step::Edge& e = qel::at(p.edges, use.edge);
        std::vector<step::Vec3> more = step::edge_points(p.vertices, e, 8);
        if (!use.forward) {
            more.push_back(qel::at(p.vertices, e.b));
            std::reverse(more.begin(), more.end());
            more.pop_back();
        }
        pts.insert(pts.end(), more.begin(), more.end());
    }
    return pts;
}

// Sum of wrapped steps round the angles of the loop's points, closing step
// included; none with fewer than two angles.
std::optional<double> winding_sum(const Polyhedron& p, const step::Loop& loop, const AngleFn& angle) {
    std::vector<double> a;
    for (const auto& point : loop_run_points(p, loop))
        if (auto t = angle(point)) a.push_back(*t);
    if (a.size() < 2) return std::nullopt;
    double sum = 0;
    for (std::size_t j = 1; j <= a.size(); ++j) sum += wrap_angle(a[j % a.size()] - a[j - 1]);
    return sum;
}

struct SeamEntry {
    double cost = 0;
    std::optional<Id> pred;
};

}  // namespace

bool loop_winds(const Polyhedron& p, const step::Loop& loop, const AngleFn& angle) {
    const auto sum = winding_sum(p, loop, angle);
    return sum && std::abs(*sum) > kPi;
}

step::Loop rotate_loop_to(const std::vector<step::Edge>& edges, const step::Loop& loop, Id v) {
    for (std::size_t i = 0; i < loop.size(); ++i)
        if (step::use_start(qel::at(edges, loop[i].edge), loop[i]) == v) {
            step::Loop out(loop.begin() + static_cast<std::ptrdiff_t>(i), loop.end());
            out.insert(out.end(), loop.begin(), loop.begin() + static_cast<std::ptrdiff_t>(i));
            return out;
        }
    fault("no loop use starts at the seam vertex");
}

std::optional<double> pipe_seams(Polyhedron& p, Id face, const AngleFn& angle, double scale) {
    const auto& slot = qel::at(p.faces, face);
    if (!slot) fault("seam on a removed face");
    const step::Face f = *slot;
    const auto theta = [&](Id v) { return angle(qel::at(p.vertices, v)).value_or(0.0); };

    std::vector<std::uint64_t> winding, sizes;
    for (std::size_t l = 0; l < f.loops.size(); ++l) {
        sizes.push_back(f.loops[l].size());
        if (loop_winds(p, f.loops[l], angle)) winding.push_back(l);
    }
    const bool trace = switch_on("QF_TRACE");
    if (trace)
        trace_out("seam: face " + std::to_string(face) + " loops " + id_list_text(sizes) + " round " + id_list_text(winding));
    if (winding.size() != 2) return std::nullopt;
    const std::size_t l0 = winding[0], l1 = winding[1];

    std::unordered_map<Id, std::size_t, IdHash> loop_of;
    std::unordered_set<PairKey, PairKeyHash> border;
    for (std::size_t l = 0; l < f.loops.size(); ++l)
        for (const auto& use : f.loops[l]) {
            const step::Edge& e = qel::at(p.edges, use.edge);
            loop_of[step::use_start(e, use)] = l;
            border.insert(pair_key(e.a, e.b));
        }
    std::unordered_map<Id, std::vector<Id>, IdHash> adjacent;
    std::unordered_map<PairKey, int, PairKeyHash> side_uses;
    for (Id t : qel::at(p.tris, face)) {
        const Triangle& tri = qel::at(p.triangles, t);
        for (int i = 0; i < 3; ++i) {
            const Id a = tri[i], b = tri[(i + 1) % 3];
            adjacent[a].push_back(b);
            adjacent[b].push_back(a);
            ++side_uses[pair_key(a, b)];
        }
    }
    // Mesh vertices on the rim of the face's triangles that are no loop node
    // lie under a rim edge: a seam through one would run along that edge and
    // fold the loop onto itself in the surface's parameters.
    std::unordered_set<Id, IdHash> under_rim;
    for (const auto& [side, uses] : side_uses)
        if (uses == 1)
            for (Id v : {side.lo, side.hi})
                if (!loop_of.contains(v)) under_rim.insert(v);

    // The candidate angle farthest from every hole vertex; later ones win ties.
    std::vector<double> holes;
    for (std::size_t l = 0; l < f.loops.size(); ++l)
        if (l != l0 && l != l1)
            for (Id v : loop_nodes(p.edges, f.loops[l])) holes.push_back(theta(v));
    double target = 0, best = 0;
    for (int k = 0; k < kCandidates; ++k) {
        const double c = -kPi + k * 2 * kPi / kCandidates;
        double score = kPi;
        for (double a : holes) score = std::min(score, std::abs(wrap_angle(a - c)));
        if (k == 0 || total_cmp(score, best) >= 0) {
            best = score;
            target = c;
        }
    }

    const double w = kAngleWeight * scale;
    using Item = std::pair<std::uint64_t, Id>;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
    std::unordered_map<Id, SeamEntry, IdHash> dist;
    const auto key = [](double cost) { return saturating_cast<std::uint64_t>(cost * 1e9); };
    for (const auto& use : f.loops[l0]) {
        const Id v = step::use_start(qel::at(p.edges, use.edge), use);
        const double cost = w * std::abs(wrap_angle(theta(v) - target));
        dist[v] = SeamEntry{cost, std::nullopt};
        queue.emplace(key(cost), v);
    }
    std::optional<Id> goal;
    while (!queue.empty()) {
        const Id v = queue.top().second;
        queue.pop();
        const auto found = dist.find(v);
        if (found == dist.end()) fault("seam search lost a vertex");
        const SeamEntry here = found->second;
        const auto on_loop = loop_of.find(v);
        if (on_loop != loop_of.end() && on_loop->second == l1) {
            goal = v;
            break;
        }
        if (here.pred && on_loop != loop_of.end()) continue;
        const auto next = adjacent.find(v);
        if (next == adjacent.end()) continue;
        const Vec3& pv = p.vertices[v];
        for (Id u : next->second) {
            if (border.contains(pair_key(v, u)) || under_rim.contains(u)) continue;
            const auto u_loop = loop_of.find(u);
            if (u_loop != loop_of.end() && u_loop->second == l0) continue;
            const double cost = here.cost + w * std::abs(wrap_angle(theta(u) - theta(v))) +
                                (1 + kAngleWeight * std::abs(wrap_angle(theta(u) - target))) *
                                    step::norm(step::sub(pv, qel::at(p.vertices, u)));
            const auto old = dist.find(u);
            if (old == dist.end() || cost < old->second.cost) {
                dist[u] = SeamEntry{cost, v};
                queue.emplace(key(cost), u);
            }
        }
    }
    if (!goal) return std::nullopt;

    std::vector<Id> path{*goal};
    while (auto pred = dist.at(path.back()).pred) path.push_back(*pred);
    std::reverse(path.begin(), path.end());

    const auto sum = winding_sum(p, f.loops[l0], angle);
    const bool neg = !(sum && *sum > 0);
    step::Loop seam;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        const Id a = neg ? path[i] : path[i + 1];
        const Id b = neg ? path[i + 1] : path[i];
        seam.push_back(step::EdgeUse{static_cast<std::uint32_t>(p.edges.size()), neg});
        p.edges.push_back(step::Edge{static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b), step::Line{}});
    }
    step::Loop joined = rotate_loop_to(p.edges, f.loops[l0], path.front());
    joined.insert(joined.end(), seam.begin(), seam.end());
    const step::Loop rim = rotate_loop_to(p.edges, f.loops[l1], path.back());
    joined.insert(joined.end(), rim.begin(), rim.end());
    for (auto it = seam.rbegin(); it != seam.rend(); ++it) joined.push_back(step::EdgeUse{it->edge, !it->forward});

    double lo = 9, hi = -9;
    for (Id v : path) {
        const double o = wrap_angle(theta(v) - theta(path.front()));
        if (std::isnan(o)) continue;
        lo = std::min(lo, o);
        hi = std::max(hi, o);
    }
    std::vector<step::Loop> loops;
    for (std::size_t l = 0; l < f.loops.size(); ++l)
        if (l != l0 && l != l1) loops.push_back(f.loops[l]);
    loops.push_back(std::move(joined));
    save_face(p, face);
    face_mut(p, face).loops = std::move(loops);
    if (trace)
        trace_out("seam: face " + std::to_string(face) + ", " + std::to_string(path.size() - 1) + " edges, φ " +
                  fixed_text(lo, 3) + ".." + fixed_text(hi, 3));
    return theta(path.front()) + std::min(0.0, lo) - kBelowSeam;
}

void seam_closed_pipes(Polyhedron& p) {
    std::vector<Id> closed;
    for (Id f = 0; f < p.faces.size(); ++f)
        if (p.faces[f])
            if (const auto* pipe = std::get_if<step::Pipe>(&p.faces[f]->surface))
                if (pipe->phi[1] - pipe->phi[0] >= kFullTurn) closed.push_back(f);
    for (Id f : closed) {
        const step::Surface copy = p.faces[f]->surface;
        const AngleFn angle = [&copy](const Vec3& q) -> std::optional<double> {
            if (auto uv = step::pipe_uv(copy, q)) return (*uv)[0];
            return std::nullopt;
        };
        const auto a = pipe_seams(p, f, angle, std::get<step::Pipe>(copy).r);
        if (!a) continue;
        save_face(p, f);
        if (auto* pipe = std::get_if<step::Pipe>(&face_mut(p, f).surface)) pipe->phi = {*a, *a + 2 * kPi};
    }
}

}  // namespace qel::facet
