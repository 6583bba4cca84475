// Islands taken by their carrying face. Candidates are faces with two or more
// loops, one of them at most 10 edge uses long. For each short inner loop the
// step first floods the face's own triangles from the loop's border (a stray
// piece of the face: it goes to the neighbour with the most border contacts
// whose surface carries it), else the other triangles inside the loop (a hole
// filled by one other face: it goes to this face when its surface carries
// them). The two faces are rebuilt by regroup_n on a full copy's guard; one
// island per face and run. Border pairs that are not single mesh sides and
// triangles no face lists are skipped in the counts.
#include "qel/facet/passes/take_islands.hpp"

#include <algorithm>
#include <map>
#include <span>
#include <string>
#include <variant>

#include "qel/core/env.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/face_deviation.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/segment/regroup.hpp"

namespace qel::facet {
namespace {

constexpr std::size_t kMaxIsland = 8;  // triangles in an island at most
constexpr std::size_t kShortLoop = 10; // edge uses of a loop that may bound an island

std::size_t outer_loop(const step::Face& f) {
    std::size_t outer = 0;
    for (std::size_t i = 1; i < f.loops.size(); ++i)
        if (f.loops[i].size() >= f.loops[outer].size()) outer = i;
    return outer;
}

std::set<PairKey> border_pairs(const Polyhedron& p, const step::Loop& loop) {
    const std::vector<Id> nodes = loop_nodes(p.edges, loop);
    std::set<PairKey> out;
    for (std::size_t i = 0; i < nodes.size(); ++i) out.insert(pair_key(nodes[i], nodes[(i + 1) % nodes.size()]));
    return out;
}

// The triangles with mesh side k, ascending.
std::span<const std::pair<Id, Id>> side_entries(const EdgeTris& edge_tris, const PairKey& k) {
    if (edge_tris.start.empty() || k.lo >= edge_tris.start.size() - 1) return {};
    const auto first = edge_tris.entries.begin() + static_cast<std::ptrdiff_t>(edge_tris.start[k.lo]);
    const auto last = edge_tris.entries.begin() + static_cast<std::ptrdiff_t>(edge_tris.start[k.lo + 1]);
    const auto from = std::lower_bound(first, last, std::pair<Id, Id>{k.hi, 0});
    auto to = from;
    while (to != last && to->first == k.hi) ++to;
    return {from, to};
}

template <class Fn>
void for_side_tris(const EdgeTris& edge_tris, const PairKey& k, Fn fn) {
    for (const auto& entry : side_entries(edge_tris, k)) fn(entry.second);
}

std::optional<Id> owner(const TriFace& tri_face, Id t) {
    if (t >= tri_face.size() || tri_face[t] == kNoOwner) return std::nullopt;
    return tri_face[t];
}

// The face of case A: the neighbours by border contacts, most first (ascending
// id among equals), the first live one carrying the island.
std::optional<Id> carrying_neighbour(const Polyhedron& p, const IslandMaps& maps, Id f,
                                     const std::set<PairKey>& border, const std::vector<Id>& island, double tol) {
    std::map<Id, std::size_t> counts;
    for (const PairKey& k : border)
        for_side_tris(maps.edge_tris, k, [&](Id t) {
            if (const std::optional<Id> g = owner(maps.tri_face, t); g && *g != f) ++counts[*g];
        });
    std::vector<std::pair<Id, std::size_t>> order(counts.begin(), counts.end());
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    for (const auto& [g, n] : order)
        if (p.faces[g] && carries(p, p.faces[g]->surface, island, tol)) return g;
    return std::nullopt;
}

// Case B: the island belongs to one other face and f's surface carries it.
bool fills_hole(const Polyhedron& p, const TriFace& tri_face, Id f, const std::vector<Id>& island, double tol) {
    std::optional<Id> one;
    for (Id t : island) {
        const std::optional<Id> g = owner(tri_face, t);
        if (!g || (one && *one != *g)) return false;
        one = g;
    }
    return carries(p, p.faces[f]->surface, island, tol);
}

}  // namespace

IslandMaps island_maps(const Polyhedron& p) {
    IslandMaps maps;
    TriFace& tri_face = maps.tri_face;
    for (Id f = 0; f < p.faces.size(); ++f)
        if (p.faces[f])
            for (Id t : qel::at(p.tris, f)) {
                if (t >= tri_face.size()) tri_face.resize(t + 1, kNoOwner);
                tri_face[t] = f;
            }
    // The sides of the listed triangles in ascending triangle order, counted
    // by smaller vertex id, then placed and each vertex's run sorted.
    EdgeTris& sides = maps.edge_tris;
    const auto each_side = [&](auto fn) {
        for (Id t = 0; t < tri_face.size(); ++t) {
            if (tri_face[t] == kNoOwner) continue;
            const Triangle& c = qel::at(p.triangles, t);
            for (int i = 0; i < 3; ++i) fn(pair_key(c[i], c[(i + 1) % 3]), t);
        }
    };
    Id top = 0;
    each_side([&](const PairKey& k, Id) { top = std::max(top, k.lo); });
    sides.start.assign(static_cast<std::size_t>(top) + 2, 0);
    each_side([&](const PairKey& k, Id) { ++sides.start[k.lo + 1]; });
    for (std::size_t v = 1; v < sides.start.size(); ++v) sides.start[v] += sides.start[v - 1];
    sides.entries.resize(sides.start.back());
    std::vector<std::size_t> next(sides.start.begin(), sides.start.end() - 1);
    each_side([&](const PairKey& k, Id t) { sides.entries[next[k.lo]++] = {k.hi, t}; });
    for (std::size_t v = 0; v + 1 < sides.start.size(); ++v)
        std::sort(sides.entries.begin() + static_cast<std::ptrdiff_t>(sides.start[v]),
                  sides.entries.begin() + static_cast<std::ptrdiff_t>(sides.start[v + 1]));
    return maps;
}

std::optional<std::vector<Id>> grow_island(const TriFace& tri_face, const EdgeTris& edge_tris,
                                           const std::vector<Triangle>& triangles, Id f,
                                           const std::set<PairKey>& border, bool inside) {
    const auto qualifies = [&](Id t) {
        const std::optional<Id> g = owner(tri_face, t);
        return (g && *g == f) == inside;
    };
    std::set<Id> island;
    for (const PairKey& k : border)
        for_side_tris(edge_tris, k, [&](Id t) {
            if (qualifies(t)) island.insert(t);
        });
    std::vector<Id> stack(island.begin(), island.end());
    while (!stack.empty()) {
        const Id t = stack.back();
        stack.pop_back();
        const Triangle& c = qel::at(triangles, t);
        for (int i = 0; i < 3; ++i) {
            const PairKey k = pair_key(c[i], c[(i + 1) % 3]);
            if (border.count(k)) continue;
            for_side_tris(edge_tris, k, [&](Id u) {
                if (qualifies(u) && island.insert(u).second) stack.push_back(u);
            });
        }
        if (island.size() > kMaxIsland) return std::nullopt;
    }
    if (island.empty()) return std::nullopt;
    return std::vector<Id>(island.begin(), island.end());
}

std::uint64_t take_islands(Polyhedron& p, double tol) {
    std::vector<Id> candidates;
    for (Id f = 0; f < p.faces.size(); ++f) {
        if (!p.faces[f] || p.faces[f]->loops.size() < 2) continue;
        const auto& loops = p.faces[f]->loops;
        if (std::any_of(loops.begin(), loops.end(), [](const step::Loop& l) { return l.size() <= kShortLoop; }))
            candidates.push_back(f);
    }
    if (candidates.empty()) return 0;
    IslandMaps maps = island_maps(p);
    std::uint64_t count = 0;
    for (Id f : candidates) {
        if (!p.faces[f]) continue;
        const step::Face face = *p.faces[f];
        const std::size_t outer = outer_loop(face);
        for (std::size_t l = 0; l < face.loops.size(); ++l) {
            if (l == outer || face.loops[l].size() > kShortLoop) continue;
            const std::set<PairKey> border = border_pairs(p, face.loops[l]);
            std::optional<Id> receiver;
            std::optional<std::vector<Id>> island = grow_island(maps.tri_face, maps.edge_tris, p.triangles, f, border, true);
            if (island) {
                receiver = carrying_neighbour(p, maps, f, border, *island, tol);
            } else {
                island = grow_island(maps.tri_face, maps.edge_tris, p.triangles, f, border, false);
                if (island && fills_hole(p, maps.tri_face, f, *island, tol)) receiver = f;
            }
            if (!receiver) continue;
            const std::optional<Id> donor = owner(maps.tri_face, island->front());
            if (!donor || *donor == *receiver) continue;
            std::vector<Id> taken = p.tris[*receiver];
            taken.insert(taken.end(), island->begin(), island->end());
            std::vector<Id> kept;
            for (Id t : p.tris[*donor])
                if (!std::binary_search(island->begin(), island->end(), t)) kept.push_back(t);
            if (kept.empty()) continue;
            Polyhedron backup = clone_polyhedron(p);
            const std::string head = "island: " + std::to_string(island->size()) + " triangles of face " +
                                     std::to_string(*donor) + " into " + std::to_string(*receiver);
            const RegroupResult done =
                regroup_n(p, {*receiver, *donor},
                          {Piece{std::move(taken), p.faces[*receiver]->surface}, Piece{std::move(kept), p.faces[*donor]->surface}});
            if (const auto* why = std::get_if<std::string>(&done)) {
                p = std::move(backup);
                if (switch_on("QF_TRACE")) trace_out(head + " refused: " + *why);
                continue;
            }
            maps = island_maps(p);
            if (switch_on("QF_TRACE")) trace_out(head);
            ++count;
            break;
        }
    }
    return count;
}

}  // namespace qel::facet
