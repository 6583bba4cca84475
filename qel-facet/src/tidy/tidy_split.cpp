// The split of a neighbouring face by a planned cut. The cut triangles and the
// rest of the face fall into edge-connected pieces; where a piece's outline
// leaves the face's outline for an inner mesh edge (a cut end) the face's edge
// is split at that mesh vertex first. Each piece becomes a face on the old
// face's surface: its runs along the old outline reuse the old face's uses,
// its runs across the old face are straight edges along mesh edges.
#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <unordered_map>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/numerics.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/mesh/planar_regions.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/polyhedron_split.hpp"
#include "qel/facet/tidy/tidy_apply.hpp"

namespace qel::facet {
namespace {

constexpr double kSamePlace = 1e-9;  // a cut end this near a node of the face takes that node
constexpr double kArcEnd = 1e-9;     // angles this near an arc's ends are not inside it

using step::Vec3;

using step::cross;
using step::dot;
using step::sub;

// Distance from a point, given relative to the centre, to a circle of radius r; axis must have
// unit length. h is the height above the circle's plane. With r 5, height 4 and 8 from the axis it
// is hypot(3, 4) = 5. The max keeps rounding from putting a negative number under the root.
double circle_offset(const Vec3& v, const Vec3& axis, double r) {
    const double h = dot(v, axis);
    return std::hypot(std::sqrt(std::max(dot(v, v) - h * h, 0.0)) - r, h);
}

// The start node of every use of each loop, so that node i is where use i starts.
std::vector<std::vector<Id>> node_cycles(const Polyhedron& p, const step::Face& f) {
    std::vector<std::vector<Id>> out;
    // Loops and uses keep their order, so a position found in a cycle also indexes the face's
    // loop. split_by_cut copies uses on that basis.
    for (const auto& loop : f.loops) out.push_back(loop_nodes(p.edges, loop));
    return out;
}

}  // namespace

// Groups triangles that are joined through shared mesh edges; touching at a single vertex does not
// join them. Pieces come out in order of their lowest triangle id.
std::vector<std::vector<Id>> edge_pieces(std::span<const Triangle> triangles, const std::set<Id>& ids) {
    std::unordered_map<PairKey, std::vector<Id>, PairKeyHash> on_edge;
    for (const Id t : ids) {
        const Triangle& tri = qel::at(triangles, t);
        for (int k = 0; k < 3; ++k) on_edge[pair_key(tri[k], tri[(k + 1) % 3])].push_back(t);
    }
    std::set<Id> rest = ids;
    std::vector<std::vector<Id>> pieces;
    while (!rest.empty()) {
        std::vector<Id> piece{*rest.begin()};
        rest.erase(rest.begin());
        // The piece doubles as the queue: triangles added at its end are visited later by this
        // same loop. It runs by index because push_back may move the storage.
        for (std::size_t i = 0; i < piece.size(); ++i) {
            const Triangle tri = qel::at(triangles, piece[i]);
            for (int k = 0; k < 3; ++k)
                for (const Id n : on_edge[pair_key(tri[k], tri[(k + 1) % 3])])
                    if (rest.erase(n)) piece.push_back(n);
        }
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

// Distance from q to the curve of edge e. Nothing comes back when q falls beside the ends of a
// line or arc, or when the curve is of another kind, so an edge is offered only where it could be
// split inside.
std::optional<double> edge_distance(const Polyhedron& p, const Vec3& q, Id e) {
    const step::Edge& edge = qel::at(p.edges, e);
    if (holds_alternative<step::Line>(edge.curve)) {
        const Vec3 a = qel::at(p.vertices, edge.a);
        const Vec3 ab = sub(qel::at(p.vertices, edge.b), a);
        // For an edge from (0,0,0) to (10,0,0) and q at (4,3,0), tau is 40/100 = 0.4, the foot is
        // (4,0,0) and the distance 3. The floor of 1e-30 avoids dividing by zero on an edge
        // without length, which then gives tau 0 and no result.
        const double tau = dot(sub(q, a), ab) / std::max(dot(ab, ab), 1e-30);
        if (!(tau > 0 && tau < 1)) return std::nullopt;
        const Vec3 foot{a[0] + tau * ab[0], a[1] + tau * ab[1], a[2] + tau * ab[2]};
        const Vec3 d = sub(foot, q);
        return std::sqrt(dot(d, d));
    }
    if (const auto* c = get_if<step::Circle>(&edge.curve)) return circle_offset(sub(q, c->center), c->axis, c->r);
    if (const auto* c = get_if<step::Arc>(&edge.curve)) {
        const Vec3 v = sub(q, c->center);
        // Angle of q around the axis, counted from ref_dir and brought into 0 to 2 pi so it can be
        // compared with the sweep. On a quarter arc, -pi/4 becomes 7 pi/4 and lies outside.
        double phi = std::atan2(dot(cross(c->axis, c->ref_dir), v), dot(c->ref_dir, v));
        if (phi < 0) phi += 2 * M_PI;
        if (!(phi > kArcEnd && phi < c->sweep - kArcEnd)) return std::nullopt;
        return circle_offset(v, c->axis, c->r);
    }
    return std::nullopt;
}

// Returns the faces made from the cut, not those made from the rest. A cut that covers all of g
// returns g itself unchanged; an empty cut, or one with triangles outside g, gives nothing. Edges
// split before a later failure stay split.
std::optional<std::vector<Id>> split_by_cut(Polyhedron& p, Id g, const std::set<Id>& cut, double t) {
    const bool trace = switch_on("QF_TRACE");
    if (g >= p.tris.size() || g >= p.faces.size() || !p.faces[g]) return std::nullopt;
    std::set<Id> own(p.tris[g].begin(), p.tris[g].end());
    if (cut.empty() || !std::includes(own.begin(), own.end(), cut.begin(), cut.end())) return std::nullopt;
    if (cut.size() == own.size()) return std::vector<Id>{g};

    std::unordered_map<PairKey, int, PairKeyHash> uses;
    for (const Id tr : own) {
        const Triangle& tri = qel::at(p.triangles, tr);
        for (int k = 0; k < 3; ++k) ++uses[pair_key(tri[k], tri[(k + 1) % 3])];
    }
    // A mesh edge held by two or more of g's triangles lies inside g, and one held once is on its
    // outline. This is how a piece's outline edges are told apart as running across g or along its
    // old border.
    const auto inner = [&](Id a, Id b) {
        const auto it = uses.find(pair_key(a, b));
        return it != uses.end() && it->second >= 2;
    };
    std::set<Id> rest;
    std::set_difference(own.begin(), own.end(), cut.begin(), cut.end(), std::inserter(rest, rest.end()));

    struct Piece {
        bool from_cut;
        std::vector<Id> tris;
        std::vector<std::vector<Id>> outlines;
    };
    std::vector<Piece> pieces;
    for (const bool from_cut : {true, false})
        for (auto& tris : edge_pieces(p.triangles, from_cut ? cut : rest)) {
            // Has to come before the push_back below, which moves tris away.
            auto outlines = boundary_edges(p.triangles, tris);
            pieces.push_back({from_cut, std::move(tris), std::move(outlines)});
        }

    // Cut ends are the vertices where a piece's outline changes between running along g's outline
    // and across it. In an outline a, b, c, d with only a-b across, they are a and b.
    std::set<Id> ends;
    for (const Piece& pc : pieces)
        for (const auto& w : pc.outlines)
            for (std::size_t i = 0; i < w.size(); ++i) {
                const Id prev = w[(i + w.size() - 1) % w.size()], next = w[(i + 1) % w.size()];
                if (inner(prev, w[i]) != inner(w[i], next)) ends.insert(w[i]);
            }

    // Maps a cut end to the nearby face node that stands in for it, so no tiny edge is made
    // between the two.
    std::map<Id, Id> subst;
    for (const Id v : ends) {
        // Read again for every cut end, because an earlier split has put new nodes into g's loops.
        const std::vector<Id> nodes = face_nodes(p, g);
        if (std::find(nodes.begin(), nodes.end(), v) != nodes.end()) continue;
        const Vec3 at = qel::at(p.vertices, v);
        const auto near = std::find_if(nodes.begin(), nodes.end(), [&](Id n) {
            const Vec3 d = sub(qel::at(p.vertices, n), at);
            return std::sqrt(dot(d, d)) < kSamePlace;
        });
        if (near != nodes.end()) {
            subst[v] = *near;
            continue;
        }
        // Takes the nearest of g's edges that lies within t of the cut end and can be met inside
        // its ends.
        std::optional<Id> best;
        double best_d = 0;
        for (const auto& loop : p.faces[g]->loops)
            for (const auto& use : loop) {
                const auto d = edge_distance(p, at, use.edge);
                if (d && *d <= t && (!best || total_less(*d, best_d))) best = use.edge, best_d = *d;
            }
        if (!best) {
            if (trace) trace_out("split " + std::to_string(g) + ": cut end " + std::to_string(v) + " on no edge of g");
            return std::nullopt;
        }
        if (holds_alternative<step::Line>(p.edges[*best].curve)) {
            split_edge(p, *best, v);
        } else if (!split_arc_edge(p, *best, v)) {
            if (trace) trace_out("split " + std::to_string(g) + ": cut end " + std::to_string(v) + " not inside its arc");
            return std::nullopt;
        }
    }

    if (!p.faces[g]) return std::nullopt;
    // Copied after the splits, so its loops already hold the split edges, and by value, since
    // adding faces below may move the storage of p.faces. The cycles must match this copy.
    const step::Face old = *p.faces[g];
    const auto cycles = node_cycles(p, old);
    std::vector<bool> taken(old.loops.size(), false);
    std::vector<Id> made;
    for (const Piece& pc : pieces) {
        std::vector<step::Loop> loops;
        for (const auto& w : pc.outlines) {
            const std::size_t k = w.size();
            std::vector<bool> across(k);
            std::vector<Id> u(k);
            for (std::size_t i = 0; i < k; ++i) {
                // across[i] belongs to the edge from w[i] to the next vertex. It is looked up by
                // mesh vertex, while u holds the substituted node ids that the face edges use.
                across[i] = inner(w[i], w[(i + 1) % k]);
                const auto it = subst.find(w[i]);
                u[i] = it == subst.end() ? w[i] : it->second;
            }
            const bool any_across = std::find(across.begin(), across.end(), true) != across.end();
            const bool any_along = std::find(across.begin(), across.end(), false) != across.end();
            step::Loop loop;
            if (!any_across) {
                // The outline runs along g's outline only: it is one of g's loops.
                const std::set<Id> members(u.begin(), u.end());
                // Picks the loop not yet used that shares the most nodes with the outline. On
                // equal counts the later loop wins: 3, 5, 5 picks the third. Marking it as taken
                // keeps another outline from getting the same loop.
                std::optional<std::size_t> pick;
                std::size_t most = 0;
                for (std::size_t l = 0; l < cycles.size(); ++l) {
                    if (taken[l]) continue;
                    const auto n = static_cast<std::size_t>(std::count_if(
                        cycles[l].begin(), cycles[l].end(), [&](Id x) { return members.count(x) > 0; }));
                    if (!pick || n >= most) pick = l, most = n;
                }
                if (!pick) return std::nullopt;
                taken[*pick] = true;
                loop = old.loops[*pick];
            } else if (!any_along) {
                // An outline wholly inside g has no old uses to take over, so its whole loop is
                // built from straight edges.
                for (std::size_t i = 0; i < k; ++i) loop.push_back(edge_between(p, u[i], u[(i + 1) % k]));
            } else {
                // Starts where a run along the old outline follows an edge across, so no such run
                // is broken by the wrap-around. For across = no, yes, yes, no, s is 3, and edges 3
                // and 0 form one run from u[3] to u[1]. Both kinds are present here, so the search
                // ends.
                std::size_t s = 0;
                while (!( !across[s] && across[(s + k - 1) % k])) ++s;
                for (std::size_t j = 0; j < k;) {
                    const std::size_t i = (s + j) % k;
                    if (across[i]) {
                        loop.push_back(edge_between(p, u[i], u[(i + 1) % k]));
                        ++j;
                        continue;
                    }
                    std::size_t j2 = j + 1;
                    while (j2 < k && !across[(s + j2) % k]) ++j2;
                    const Id a = u[i], b = u[(s + j2) % k];
                    bool found = false;
                    // Looks for the old loop that holds both ends of the run and copies its uses
                    // from a up to b. The copy goes forward along the old loop, so the outline
                    // must run the same way round.
                    for (std::size_t l = 0; l < cycles.size() && !found; ++l) {
                        const auto& c = cycles[l];
                        const auto ia = std::find(c.begin(), c.end(), a), ib = std::find(c.begin(), c.end(), b);
                        if (ia == c.end() || ib == c.end()) continue;
                        found = true;
                        const std::size_t n = c.size(), pa = static_cast<std::size_t>(ia - c.begin()),
                                          pb = static_cast<std::size_t>(ib - c.begin());
                        // Wraps past the loop's end: with n = 6, pa = 4 and pb = 1 it gives 3, the
                        // uses 4, 5 and 0. Equal positions mean the run leaves and meets the cut
                        // at one node, so the whole loop is taken rather than nothing.
                        const std::size_t count = pa == pb ? n : (pb + n - pa) % n;
                        for (std::size_t q = 0; q < count; ++q) loop.push_back(old.loops[l][(pa + q) % n]);
                    }
                    if (!found) return std::nullopt;
                    j = j2;
                }
            }
            loops.push_back(std::move(loop));
        }
        if (loops.empty()) return std::nullopt;
        const Id id = add_face(p, step::Face{old.surface, std::move(loops), old.sense}, pc.tris);
        if (pc.from_cut) made.push_back(id);
    }
    // g goes only once all pieces have become faces, so a failure while building loops leaves g in
    // place.
    remove_face(p, g);
    return made;
}

}  // namespace qel::facet
