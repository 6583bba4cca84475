// Border-run replacement. The new border is read off the mesh: a mesh edge
// whose two triangles now belong to different faces is on it. Each old border
// run of face a is replaced by the walk along the new border between the run's
// end nodes (or around the cycle for a whole loop); face b gets the same walk
// reversed. Any shape the walk cannot follow refuses the whole edit, and so
// does a new border that makes either face's loops cross themselves more often
// in (u, v): a triangle taken over from the other face may stand across the
// plane a height field is measured from.
#include "qel/facet/passes/border_runs.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

#include "qel/facet/geometry/uv_crossings.hpp"
#include "qel/facet/polyhedron_queries.hpp"

namespace qel::facet {

// A run is the longest unbroken stretch of edges from the set, taken cyclically, so it may wrap
// past the end of the loop. With n = 5 and edges 4, 0 and 1 in the set, the result is one run with
// start 4 and length 3.
std::vector<BorderRun> border_runs(const std::unordered_set<Id>& edges, const std::vector<step::Loop>& loops) {
    std::vector<BorderRun> out;
    for (std::size_t k = 0; k < loops.size(); ++k) {
        const auto& loop = loops[k];
        const std::size_t n = loop.size();
        auto in = [&](std::size_t i) { return edges.count(loop[i % n].edge) != 0; };
        // Has to come before the test below: all_of is true for an empty range and would report a
        // run of length 0.
        if (n == 0) continue;
        // A loop wholly in the set needs its own case, since the scan below looks for an edge
        // whose predecessor is outside and would find none.
        if (std::all_of(loop.begin(), loop.end(), [&](const step::EdgeUse& u) { return edges.count(u.edge) != 0; })) {
            out.push_back({k, 0, n});
            continue;
        }
        for (std::size_t i = 0; i < n; ++i) {
            // Adding n - 1 instead of subtracting 1 keeps the unsigned index from wrapping below
            // zero at i = 0.
            if (!in(i) || in(i + n - 1)) continue;
            std::size_t j = 0;
            while (j < n && in(i + j)) ++j;
            out.push_back({k, i, j});
        }
    }
    return out;
}

// Start and length in each replacement index the old loops, so all replacements of a loop are
// applied in one pass. Loops without one are copied, and loop order is kept.
std::vector<step::Loop> splice_runs(const std::vector<step::Loop>& loops, const std::vector<RunReplacement>& repl) {
    std::vector<step::Loop> out;
    for (std::size_t k = 0; k < loops.size(); ++k) {
        const auto& loop = loops[k];
        const std::size_t n = loop.size();
        std::vector<const RunReplacement*> mine;
        for (const auto& r : repl)
            if (r.loop == k) mine.push_back(&r);
        if (mine.empty()) {
            out.push_back(loop);
            continue;
        }
        if (mine.size() == 1 && mine[0]->length == n) {
            out.push_back(mine[0]->uses);
            continue;
        }
        step::Loop next;
        // Starting at a run's first edge keeps a wrapping run in one piece, though the new loop
        // may begin at another edge than the old one. With n = 5, start 4 and length 3, the new
        // uses go in first, then old edges 2 and 3.
        const std::size_t start = mine[0]->start;
        for (std::size_t m = 0; m < n;) {
            const std::size_t pos = (start + m) % n;
            const auto it = std::find_if(mine.begin(), mine.end(), [&](const RunReplacement* r) { return r->start == pos; });
            if (it != mine.end()) {
                next.insert(next.end(), (*it)->uses.begin(), (*it)->uses.end());
                // At least one step is taken, or a replacement of length 0 would keep the loop
                // here forever.
                m += std::max<std::size_t>((*it)->length, 1);
            } else {
                next.push_back(loop[pos]);
                ++m;
            }
        }
        out.push_back(std::move(next));
    }
    return out;
}

namespace {

using Graph = std::map<Id, std::vector<Id>>;

// Gives the first neighbour that is not prev, or nothing at a dead end. The way on is unique only
// while no node has more than two neighbours, which replace_border_run checks before any walk.
std::optional<Id> other_neighbour(const Graph& g, Id node, std::optional<Id> prev) {
    const auto it = g.find(node);
    if (it == g.end()) return std::nullopt;
    for (Id q : it->second)
        if (!prev || q != *prev) return q;
    return std::nullopt;
}

std::size_t degree(const Graph& g, Id node) {
    const auto it = g.find(node);
    return it == g.end() ? 0 : it->second.size();
}

// The new border between two nodes of an open run, or a refusal.
std::variant<std::vector<Id>, std::string> open_walk(const Graph& g, Id from, Id to) {
    // Both run ends must be ends of the new border too. Degree 0 means the border has left the
    // node, degree 2 that it passes through it.
    if (g.empty() || degree(g, from) != 1 || degree(g, to) != 1) return std::string("border not one run");
    std::vector<Id> path{from};
    std::optional<Id> prev;
    Id cur = from;
    while (cur != to) {
        const auto next = other_neighbour(g, cur, prev);
        if (!next) return std::string("border breaks off");
        path.push_back(*next);
        // A path without repeats holds at most g.size() nodes, so a longer one is going round in
        // circles.
        if (path.size() > g.size()) return std::string("border loops");
        prev = cur;
        cur = *next;
    }
    return path;
}

// The new border around a whole loop whose old nodes are `nodes`, closed by
// repeating its first node, or a refusal.
std::variant<std::vector<Id>, std::string> closed_walk(const Graph& g, const std::vector<Id>& nodes) {
    if (g.empty()) return std::string("no edge stays");
    const std::size_t n = nodes.size();
    std::optional<std::size_t> first;
    // Looks for an old loop step that is still a step of the new border. It fixes both where the
    // walk starts and which way round it goes, so the new loop keeps the old direction.
    for (std::size_t i = 0; i < n && !first; ++i) {
        const auto it = g.find(nodes[i]);
        if (it == g.end() || it->second.size() != 2) continue;
        if (std::find(it->second.begin(), it->second.end(), nodes[(i + 1) % n]) != it->second.end()) first = i;
    }
    if (!first) return std::string("no edge stays");
    const Id start = nodes[*first];
    std::vector<Id> path{start, nodes[(*first + 1) % n]};
    // A full cycle lists every node once plus the start again. With 4 graph nodes the cap is 5,
    // and a fifth entry other than the start is refused.
    const std::size_t cap = std::max<std::size_t>(g.size(), 2) + 1;
    while (path.back() != start) {
        const auto next = other_neighbour(g, path.back(), path[path.size() - 2]);
        if (!next) return std::string("border breaks off");
        path.push_back(*next);
        if (*next != start && path.size() >= cap) return std::string("border loops");
    }
    return path;
}

bool touches_itself(const std::vector<step::Edge>& edges, const step::Loop& loop) {
    std::vector<Id> starts = loop_nodes(edges, loop);
    std::sort(starts.begin(), starts.end());
    return std::adjacent_find(starts.begin(), starts.end()) != starts.end();
}

}  // namespace

// Returns the number of triangles that changed face, 0 when there is nothing to do, or the reason
// for a refusal. The sides are worked out in a local map first, and the faces and triangle lists
// are written only after every check has passed.
BorderRunResult replace_border_run(Polyhedron& p, Id a, Id b, bool any_sampled, const SidePredicate& moves) {
    if (!p.faces[a] || !p.faces[b]) return std::string("gone");
    // Copies, because the old loops are still read for runs, splicing and crossing counts after
    // the edit has begun.
    const step::Face fa = *p.faces[a];
    const step::Face fb = *p.faces[b];

    std::unordered_set<Id> a_edges, common, border_nodes;
    for (const auto& loop : fa.loops)
        for (const auto& u : loop) a_edges.insert(u.edge);
    for (const auto& loop : fb.loops)
        for (const auto& u : loop)
            if (a_edges.count(u.edge)) common.insert(u.edge);
    for (Id e : common) {
        border_nodes.insert(p.edges[e].a);
        border_nodes.insert(p.edges[e].b);
    }
    // Side 1 is face a and side 0 is face b, here and in the calls to moves.
    std::unordered_map<Id, std::uint8_t, IdHash> sides;
    for (Id t : p.tris[a]) sides[t] = 1;
    for (Id t : p.tris[b]) sides[t] = 0;
    if (sides.empty() || border_nodes.empty()) return std::uint64_t{0};

    std::uint64_t moved = 0;
    // One pass only: border_nodes stays that of the old border, so a triangle without a node on it
    // is not asked, and each triangle flips at most once.
    for (auto& [t, side] : sides) {
        const auto& tri = p.triangles[t];
        if (std::none_of(tri.begin(), tri.end(), [&](Id v) { return border_nodes.count(v) != 0; })) continue;
        if (moves(p, t, side)) {
            side = side ? 0 : 1;
            ++moved;
        }
    }
    if (moved == 0) return std::uint64_t{0};

    // From here on every early return must go through refuse, or the edit would be left open.
    begin(p);
    auto refuse = [&](std::string text) -> BorderRunResult {
        rollback(p);
        return text;
    };
    const auto runs_a = border_runs(common, fa.loops);
    const auto runs_b = border_runs(common, fb.loops);
    if (runs_a.size() != runs_b.size()) return refuse("runs differ");
    // Without a sampled face only a single open run is accepted; a whole-loop border is refused as
    // well.
    if (!any_sampled && (runs_a.size() != 1 || runs_a[0].length == fa.loops[runs_a[0].loop].size()))
        return refuse("border on several loops");

    // The new border: mesh edges whose two triangles now lie on different sides.
    std::map<PairKey, std::vector<std::uint8_t>> edge_sides;
    for (const auto& [t, side] : sides) {
        const auto& tri = p.triangles[t];
        for (int i = 0; i < 3; ++i) edge_sides[pair_key(tri[i], tri[(i + 1) % 3])].push_back(side);
    }
    Graph graph;
    for (const auto& [key, list] : edge_sides) {
        // An edge with one triangle lies on the rim of the pair, and one with two equal sides is
        // inside a face. Neither belongs to the new border.
        if (list.size() != 2 || list[0] == list[1]) continue;
        graph[key.lo].push_back(key.hi);
        graph[key.hi].push_back(key.lo);
    }
    for (const auto& [v, nb] : graph)
        if (nb.size() > 2) return refuse("border not one run");

    // Maps a directed node pair to face a's existing edge, entered both ways round, so stretches
    // of border that stay put keep their edges and curves.
    std::map<std::pair<Id, Id>, step::EdgeUse> own;
    for (const auto& loop : fa.loops)
        for (const auto& u : loop) {
            const auto& e = p.edges[u.edge];
            own[{step::use_start(e, u), step::use_end(e, u)}] = u;
            own[{step::use_end(e, u), step::use_start(e, u)}] = step::EdgeUse{u.edge, !u.forward};
        }

    std::vector<RunReplacement> repl_a, repl_b;
    std::size_t total = 0;
    for (const auto& run : runs_a) {
        const auto& loop = fa.loops[run.loop];
        const std::vector<Id> nodes = loop_nodes(p.edges, loop);
        const std::size_t n = loop.size();
        const Id first_edge = loop[run.start].edge;
        const BorderRun* match = nullptr;
        // The runs of b may come in another order and start at their other end, so the partner is
        // found by looking for a's first edge anywhere in them.
        for (const auto& rb : runs_b) {
            const auto& lb = fb.loops[rb.loop];
            for (std::size_t m = 0; m < rb.length && !match; ++m)
                if (lb[(rb.start + m) % lb.size()].edge == first_edge) match = &rb;
            if (match) break;
        }
        if (!match || match->length != run.length) return refuse("runs differ");

        // Node i is where edge i starts, so the run ends at node start + length. With n = 5, start
        // 4 and length 3 the walk goes from node 4 to node 2.
        auto walk = run.length < n ? open_walk(graph, nodes[run.start], nodes[(run.start + run.length) % n])
                                   : closed_walk(graph, nodes);
        if (auto* text = std::get_if<std::string>(&walk)) return refuse(*text);
        const auto& path = std::get<std::vector<Id>>(walk);

        step::Loop uses;
        for (std::size_t i = 0; i + 1 < path.size(); ++i) {
            const auto it = own.find({path[i], path[i + 1]});
            uses.push_back(it != own.end() ? it->second : edge_between(p, path[i], path[i + 1]));
        }
        // Straight edges may drop out of the run, but a curved one must turn up again in the new
        // uses.
        for (std::size_t m = 0; m < run.length; ++m) {
            const Id e = loop[(run.start + m) % n].edge;
            if (holds_alternative<step::Line>(p.edges[e].curve)) continue;
            if (std::none_of(uses.begin(), uses.end(), [&](const step::EdgeUse& u) { return u.edge == e; }))
                return refuse("an arc would go");
        }
        // Face b runs along the border the other way, so both the order and each direction flip.
        // This copy must be made before uses is moved from below.
        step::Loop back(uses.rbegin(), uses.rend());
        for (auto& u : back) u.forward = !u.forward;
        repl_a.push_back({run.loop, run.start, run.length, std::move(uses)});
        repl_b.push_back({match->loop, match->start, run.length, std::move(back)});
        // A closed walk repeats its first node, so distinct nodes are counted: 7, 8, 9, 7 adds 3.
        std::vector<Id> distinct = path;
        std::sort(distinct.begin(), distinct.end());
        total += static_cast<std::size_t>(std::unique(distinct.begin(), distinct.end()) - distinct.begin());
    }
    // The walks must cover the whole new border. If the graph has 12 nodes and the walks only 8,
    // the other 4 lie on a separate piece that no loop would follow.
    if (total != graph.size()) return refuse("border in pieces after");

    auto loops_a = splice_runs(fa.loops, repl_a);
    auto loops_b = splice_runs(fb.loops, repl_b);
    for (const auto* set : {&loops_a, &loops_b})
        for (const auto& loop : *set)
            if (touches_itself(p.edges, loop)) return refuse("a loop would touch itself");
    if (uv_crossings(p, step::Face{fa.surface, loops_a, fa.sense}) > uv_crossings(p, fa) ||
        uv_crossings(p, step::Face{fb.surface, loops_b, fb.sense}) > uv_crossings(p, fb))
        return refuse("a loop would cross itself");

    face_mut(p, a).loops = std::move(loops_a);
    face_mut(p, b).loops = std::move(loops_b);
    std::vector<Id> ta, tb;
    for (const auto& [t, side] : sides) (side ? ta : tb).push_back(t);
    // The map has no fixed order, so sorting makes the triangle lists independent of it.
    std::sort(ta.begin(), ta.end());
    std::sort(tb.begin(), tb.end());
    p.tris[a] = std::move(ta);
    p.tris[b] = std::move(tb);
    commit(p);
    return moved;
}

// Gives Ok(3) for three moved triangles and Err("runs differ") for a refusal.
std::string result_text(const BorderRunResult& r) {
    if (const auto* n = std::get_if<std::uint64_t>(&r)) return "Ok(" + std::to_string(*n) + ")";
    return "Err(\"" + std::get<std::string>(r) + "\")";
}

}  // namespace qel::facet
