// free_creases. Per pair of neighbouring sampled faces, the mesh edges of their
// triangles across which the facets bend by more than 20 degrees are creases.
// A crease chain that starts on the faces' border and ends inside them is a
// free crease: it is carried on from its free end along its own direction, by
// a cheapest-path search that may not step back and pays for leaving the
// crease's line, until it reaches the border; when that border is a hole, the
// search starts again from the hole's far side (at most four searches). The
// triangles are then grouped across the edges not cut; two big groups give the
// two new faces, each on a pipe section fitted to its triangles.
#include "qel/facet/passes/free_creases.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <queue>
#include <set>
#include <string>
#include <variant>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/blends/loft_sections.hpp"
#include "mesh/triangle_sides.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/segment/regroup.hpp"

namespace qel::facet {
namespace {

constexpr double kCreaseCos = 0.9396926207859084;  // cos 20 degrees
constexpr double kMinCrease = 0.5;                 // a free crease is at least this long
constexpr double kMinAdvance = 0.2;                // a hit lies this far beyond the search's start
constexpr double kLineWidth = 0.05;                // the extension keeps within this of the crease line
constexpr double kStepBack = 1e-9;                 // the extension never steps back by more
constexpr int kSearches = 4;
constexpr std::size_t kDecidingGroup = 20;  // a group of this many triangles decides the cut

bool sampled(const std::optional<step::Face>& f) {
    if (!f) return false;
    const step::Surface& s = f->surface;
    return std::holds_alternative<step::HeightField>(s) || std::holds_alternative<step::TubeField>(s) ||
           std::holds_alternative<step::Pipe>(s) || std::holds_alternative<step::Extrusion>(s);
}

struct PairWork {
    std::vector<Id> T;
    std::map<PairKey, std::vector<Id>> sides;  // mesh edge -> its triangles of T
    std::set<PairKey> cut;
    std::map<Id, std::pair<int, std::size_t>> outer;  // outer node -> (side, loop index)
    std::set<Id> shared_nodes;
    std::map<Id, std::vector<Id>> crease;
    std::map<Id, std::vector<Id>> mesh;
};

PairWork pair_work(const Polyhedron& p, Id a, Id b) {
    PairWork w;
    for (Id f : {a, b}) w.T.insert(w.T.end(), p.tris[f].begin(), p.tris[f].end());
    for (Id t : w.T) {
        const Triangle& tri = at(p.triangles, t);
        for (int k = 0; k < 3; ++k) w.sides[pair_key(tri[k], tri[(k + 1) % 3])].push_back(t);
    }
    for (const auto& [side, list] : w.sides) {
        w.mesh[side.lo].push_back(side.hi);
        w.mesh[side.hi].push_back(side.lo);
        if (list.size() != 2) continue;
        const auto n1 = mesh_triangle_normal(p.vertices, at(p.triangles, list[0])).normal, n2 = mesh_triangle_normal(p.vertices, at(p.triangles, list[1])).normal;
        if (n1 && n2 && step::dot(*n1, *n2) < kCreaseCos) {
            w.cut.insert(side);
            w.crease[side.lo].push_back(side.hi);
            w.crease[side.hi].push_back(side.lo);
        }
    }
    std::set<Id> edges_a, edges_b;
    for (const auto& loop : p.faces[a]->loops)
        for (const auto& u : loop) edges_a.insert(u.edge);
    for (const auto& loop : p.faces[b]->loops)
        for (const auto& u : loop) edges_b.insert(u.edge);
    int side = 0;
    for (Id f : {a, b}) {
        const auto& loops = p.faces[f]->loops;
        for (std::size_t l = 0; l < loops.size(); ++l)
            for (const auto& u : loops[l]) {
                const step::Edge& e = at(p.edges, u.edge);
                if (edges_a.count(u.edge) && edges_b.count(u.edge)) {
                    w.shared_nodes.insert(e.a);
                    w.shared_nodes.insert(e.b);
                } else {
                    w.outer.emplace(e.a, std::make_pair(side, l));
                    w.outer.emplace(e.b, std::make_pair(side, l));
                }
            }
        ++side;
    }
    return w;
}

// Carries a free crease on from its end e along d; adds the paths to the cut set.
void extend(const Polyhedron& p, const Id a, const Id b, PairWork& w, Id e, const step::Vec3& d) {
    const step::Vec3& pe = p.vertices[e];
    auto advance = [&](Id v) { return step::dot(step::sub(p.vertices[v], pe), d); };
    auto off_line = [&](Id v) {
        const step::Vec3 r = step::sub(p.vertices[v], pe);
        return step::norm(step::sub(r, step::scale(d, step::dot(r, d))));
    };
    Id q = e;
    for (int search = 0; search < kSearches; ++search) {
        std::map<Id, double> cost{{q, 0.0}};
        std::map<Id, Id> pred;
        using Item = std::pair<double, Id>;
        std::priority_queue<Item, std::vector<Item>, std::greater<>> queue;
        queue.push({0.0, q});
        std::optional<Id> hit;
        while (!queue.empty()) {
            const auto [c, v] = queue.top();
            queue.pop();
            if (c > cost[v]) continue;
            if (w.outer.count(v) && step::dot(step::sub(p.vertices[v], p.vertices[q]), d) > kMinAdvance) {
                hit = v;
                break;
            }
            const auto it = w.mesh.find(v);
            if (it == w.mesh.end()) continue;
            for (Id n : it->second) {
                if (advance(n) < advance(v) - kStepBack) continue;
                const double x = off_line(n) / kLineWidth;
                const double next = c + (1 + x * x) * step::norm(step::sub(p.vertices[n], p.vertices[v]));
                const auto known = cost.find(n);
                if (known != cost.end() && !(next < known->second)) continue;
                cost[n] = next;
                pred[n] = v;
                queue.push({next, n});
            }
        }
        if (!hit) return;
        for (Id v = *hit; v != q;) {
            const Id u = pred.at(v);
            w.cut.insert(pair_key(u, v));
            v = u;
        }
        const auto [side, loop] = w.outer.at(*hit);
        const Id f = side == 0 ? a : b;
        const double beyond = advance(*hit) + kMinAdvance;
        std::optional<Id> next;
        for (Id v : loop_nodes(p.edges, p.faces[f]->loops[loop]))
            if (off_line(v) <= kLineWidth && advance(v) > beyond && (!next || advance(v) < advance(*next))) next = v;
        if (!next) return;
        q = *next;
    }
}

// Free creases of the pair, each carried on to the border.
void extend_free_creases(const Polyhedron& p, Id a, Id b, PairWork& w) {
    std::set<Id> visited;
    for (const auto& [s, neighbours] : w.crease) {
        if (neighbours.size() != 1 || (!w.outer.count(s) && !w.shared_nodes.count(s))) continue;
        if (!visited.insert(s).second) continue;
        std::vector<Id> chain{s};
        double length = 0;
        for (;;) {
            const Id last = chain.back();
            const bool has_before = chain.size() > 1;
            const Id before = has_before ? chain[chain.size() - 2] : 0;
            std::optional<Id> next;
            for (Id n : entry(w.crease, last))
                if (!has_before || n != before) {
                    next = n;
                    break;
                }
            if (!next || std::find(chain.begin(), chain.end(), *next) != chain.end()) break;
            length += step::norm(step::sub(p.vertices[*next], p.vertices[last]));
            chain.push_back(*next);
            if (entry(w.crease, *next).size() != 2) break;
        }
        const Id e = chain.back();
        visited.insert(e);
        if (chain.size() < 2 || length < kMinCrease || entry(w.crease, e).size() != 1 || w.outer.count(e)) continue;
        const step::Vec3 span = step::sub(p.vertices[e], p.vertices[s]);
        const double len = step::norm(span);
        const step::Vec3 d = len > 0 ? step::scale(span, 1 / len) : step::Vec3{0, 0, 0};
        extend(p, a, b, w, e, d);
    }
}

// Groups of T across the mesh edges not cut, in the order of their first triangle.
std::vector<std::vector<Id>> groups_of(const Polyhedron& p, const PairWork& w, std::map<Id, std::size_t>& group_of) {
    std::vector<std::vector<Id>> groups;
    for (Id t0 : w.T) {
        if (group_of.count(t0)) continue;
        const std::size_t g = groups.size();
        groups.push_back({t0});
        group_of[t0] = g;
        for (std::size_t i = 0; i < groups[g].size(); ++i) {
            const Triangle& tri = at(p.triangles, groups[g][i]);
            for (int k = 0; k < 3; ++k) {
                const PairKey side = pair_key(tri[k], tri[(k + 1) % 3]);
                if (w.cut.count(side)) continue;
                for (Id u : w.sides.at(side))
                    if (group_of.emplace(u, g).second) groups[g].push_back(u);
            }
        }
    }
    return groups;
}

void one_pair(Polyhedron& p, Id a, Id b, double tol) {
    PairWork w = pair_work(p, a, b);
    extend_free_creases(p, a, b, w);
    std::map<Id, std::size_t> group_of;
    std::vector<std::vector<Id>> groups = groups_of(p, w, group_of);
    if (switch_on("QF_TRACE"))
        trace_out("free crease " + std::to_string(a) + "|" + std::to_string(b) + ": " + std::to_string(w.cut.size()) +
                  " cut edges, groups " + sizes_text(groups));
    std::vector<std::size_t> big;
    for (std::size_t g = 0; g < groups.size(); ++g)
        if (groups[g].size() >= kDecidingGroup) big.push_back(g);
    if (big.size() != 2) return;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (g == big[0] || g == big[1]) continue;
        std::array<std::size_t, 2> votes{0, 0};
        for (Id t : groups[g]) {
            const Triangle& tri = at(p.triangles, t);
            for (int k = 0; k < 3; ++k)
                for (Id u : w.sides.at(pair_key(tri[k], tri[(k + 1) % 3]))) {
                    const std::size_t gu = group_of.at(u);
                    if (gu == big[0]) ++votes[0];
                    if (gu == big[1]) ++votes[1];
                }
        }
        const std::size_t winner = votes[1] >= votes[0] && (votes[0] | votes[1]) ? 1 : 0;
        auto& to = groups[big[winner]];
        to.insert(to.end(), groups[g].begin(), groups[g].end());
        groups[g].clear();
    }
    const auto& fa = p.faces[a];
    const auto* pipe = fa ? std::get_if<step::Pipe>(&fa->surface) : nullptr;
    if (!pipe || pipe->nu == 0) return;
    const step::Surface bare = step::Pipe{pipe->spine, pipe->r, pipe->ref_dir, false, {-std::numbers::pi, std::numbers::pi}, 0, 0, {}};
    std::vector<Piece> pieces;
    for (std::size_t g : big) {
        const step::Vec2 range = ring_angle_range(p, groups[g], bare);
        auto s = loft_section(p, groups[g], pipe->spine, pipe->ref_dir, pipe->r, range, tol);
        if (!s) {
            if (switch_on("QF_TRACE")) trace_out("  no fit");
            return;
        }
        pieces.push_back({groups[g], std::move(s)});
    }
    Polyhedron copy = clone_polyhedron(p);
    const SplitResult r = split_in_two(p, a, b, std::move(pieces));
    if (std::holds_alternative<std::string>(r)) p = std::move(copy);
    if (switch_on("QF_TRACE")) {
        if (const auto* ids = std::get_if<std::pair<Id, Id>>(&r))
            trace_out("  regroup: Ok((" + std::to_string(ids->first) + ", " + std::to_string(ids->second) + "))");
        else
            trace_out("  regroup: Err(\"" + std::get<std::string>(r) + "\")");
    }
}

}  // namespace

void free_creases(Polyhedron& p, double tol) {
    std::set<std::pair<Id, Id>> pairs;
    {
        const EdgeFaces map = edge_faces(p.faces);
        for (const auto& [edge, uses] : map) {
            if (uses.size() != 2 || uses[0].face == uses[1].face) continue;
            const Id x = uses[0].face, y = uses[1].face;
            if (sampled(p.faces[x]) && sampled(p.faces[y])) pairs.insert({std::min(x, y), std::max(x, y)});
        }
    }
    for (const auto& [a, b] : pairs) {
        if (!p.faces[a] || !p.faces[b]) continue;
        one_pair(p, a, b, tol);
    }
}

}  // namespace qel::facet
