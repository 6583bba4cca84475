// The walk of a polygon end. From the start node (a sector's first corner, a
// full round's first node on the end plane) it follows the end's edges, at
// every branching node turning most in the positive sense about the axis. A
// sector walk that dead-ends on side material goes on along the border of the
// link's faces with its polysides, but only by steps near the end plane or not
// turning back against the target. What a full round leaves over is chained
// into islands; the path is finally turned to run in the positive sense.
#include "qel/facet/chains/polygon_ends.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "chain_text.hpp"
#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/chains/corners.hpp"
#include "qel/facet/polyhedron_queries.hpp"

namespace qel::facet {

namespace {

constexpr std::size_t kMaxPath = 100000;  // walk and island entries before giving up
constexpr double kNearCorner = 2;         // degrees within which a left-over edge counts as at a corner
constexpr double kTurnBack = 0.5;         // degrees a side step may turn back against the target
constexpr double kSideReach = 0.25;       // of the length: how far a side step may leave the end plane

// One way of leaving a node along an edge: node is where the step arrives, and forward tells that
// it runs from the edge's a to its b. The graph is keyed by the node the step leaves from.
struct PolygonStep {
    Id node = 0;
    Id edge = 0;
    bool forward = true;
};
using PolygonGraph = std::unordered_map<Id, std::vector<PolygonStep>, IdHash>;

void add_edge(PolygonGraph& g, const step::Edge& edge, Id e) {
    // Entered from both ends because the walk may take an edge either way; the walk's set of used
    // edges stops it from being taken twice.
    g[edge.a].push_back({edge.b, e, true});
    g[edge.b].push_back({edge.a, e, false});
}

double signed_step(const Link& link, const Points& vertices, Id a, Id b) {
    const double s = angle_key(link, vertices, a, b);
    // A NaN would break the ordering that the sort in choose relies on and would spoil the turn
    // summed up in polygon_ends, so it stops here.
    if (std::isnan(s)) fault("step angle is not a number");
    return s;
}

// The candidates with the one turning most in the positive sense first; ties keep their order.
void choose(const Link& link, const Points& vertices, Id current, std::vector<PolygonStep>& candidates) {
    if (candidates.size() < 2) return;
    std::vector<std::pair<double, PolygonStep>> keyed;
    for (const PolygonStep& s : candidates) keyed.emplace_back(signed_step(link, vertices, current, s.node), s);
    // Descending by angle, so steps of -10, 30 and 5 come out as 30, 5, -10 and the walk takes the
    // front one.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    for (std::size_t i = 0; i < keyed.size(); ++i) candidates[i] = keyed[i].second;
}

std::string edge_label(const Link& link, std::size_t end, Id e, const FaceUses& uses) {
    const std::size_t other = 1 - end;
    // Serves the trace only. The first match wins, so an edge of this end that also borders side
    // material is reported as poly_k.
    if (in_list(link.poly_edges[end], e)) return "poly_k";
    if (in_list(link.poly_edges[other], e)) return "poly_other_end";
    if (in_list(link.cap_edges[0], e) || in_list(link.cap_edges[1], e)) return "cap";
    if (in_list(link.seam_edges[0], e) || in_list(link.seam_edges[1], e)) return "seam";
    bool own = false;
    bool others = false;
    bool polyside = false;
    bool side = false;
    for (const FaceUse& u : uses) {
        if (link.faces.contains(u.face)) {
            own = true;
            continue;
        }
        others = true;
        polyside = polyside || link.polysides.contains(u.face);
        side = side ||
               std::any_of(link.sides.begin(), link.sides.end(), [&](const SideRecord& s) { return s.face == u.face; });
    }
    if (polyside) return "polyside";
    if (side) return "side";
    // Here the link uses the edge but no list or side claims it: with a foreign face across it is
    // unclassified, with none it is inner.
    if (own) return others ? "unclassified" : "inner";
    return "not-region";
}

void trace_stuck(const Link& link, const Polyhedron& model, const EdgeFaces& edge_faces, std::size_t end,
                 std::size_t used, Id start, Id target, Id current) {
    const Points& vs = model.vertices;
    trace_out("  polygon end stuck: link " + std::to_string(link.id) + " end " + std::to_string(end) +
              " r=" + fixed_text(link.r * 10, 4) + " edges=" + std::to_string(link.poly_edges[end].size()) +
              " used=" + std::to_string(used) + " start=" + chain_text::node_at(link, vs, start) +
              " c_e=" + chain_text::node_at(link, vs, target) + " stuck at " + chain_text::node_at(link, vs, current));
    // Scans every edge of the model for those at the stuck node, a cost paid only when tracing is
    // on.
    for (Id e = 0; e < model.edges.size(); ++e) {
        const step::Edge& edge = model.edges[e];
        if (edge.a != current && edge.b != current) continue;
        const auto it = edge_faces.find(e);
        if (it == edge_faces.end()) continue;
        const Id far = edge.a == current ? edge.b : edge.a;
        std::vector<Id> others;
        for (const FaceUse& u : it->second)
            if (!link.faces.contains(u.face)) others.push_back(u.face);
        trace_out("    at stuck: e" + std::to_string(e) + " -> " + chain_text::node_at(link, vs, far) + " z " +
                  fixed_text(step::dot(link.axis, qel::at(vs, far)) * 10, 4) + " (" +
                  edge_label(link, end, e, it->second) + ") others " + chain_text::id_list(others));
    }
}

// The border of the link's faces with its polysides, less the end's own edges.
PolygonGraph side_graph(const Link& link, const Polyhedron& model, const EdgeFaces& edge_faces, std::size_t end) {
    // The end's own edges are left out because the main graph already offers them.
    const std::unordered_set<Id, IdHash> own(link.poly_edges[end].begin(), link.poly_edges[end].end());
    PolygonGraph g;
    for (const Id f : link.faces) {
        const auto& slot = qel::at(model.faces, f);
        if (!slot) fault("polygon end over a removed face");
        for (const step::Loop& loop : slot->loops)
            for (const step::EdgeUse& use : loop) {
                if (own.contains(use.edge)) continue;
                const auto it = edge_faces.find(use.edge);
                if (it == edge_faces.end()) continue;
                // One polyside among the faces at the edge is enough; edges between two faces of
                // the link stay out.
                const bool by_polyside = std::any_of(it->second.begin(), it->second.end(),
                                                     [&](const FaceUse& u) { return link.polysides.contains(u.face); });
                if (by_polyside) add_edge(g, qel::at(model.edges, use.edge), use.edge);
            }
    }
    return g;
}

using Islands = std::variant<std::vector<step::Loop>, std::string>;

// The left-over edges of a full round chained into closed loops, each oriented
// as the link's faces use it and started at the smallest free node.
Islands chain_islands(const Link& link, const Polyhedron& model, const EdgeFaces& edge_faces, std::size_t end,
                      const std::unordered_set<Id, IdHash>& used, std::size_t path_length) {
    // An ordered map, so that the search for the next start finds the smallest node that still has
    // an edge to leave by.
    std::map<Id, std::vector<PolygonStep>> out;
    for (const Id e : link.poly_edges[end]) {
        if (used.contains(e)) continue;
        const auto it = edge_faces.find(e);
        if (it == edge_faces.end()) return std::string("polygon end does not close");
        const auto own = std::find_if(it->second.begin(), it->second.end(),
                                      [&](const FaceUse& u) { return link.faces.contains(u.face); });
        if (own == it->second.end()) return std::string("polygon end does not close");
        const step::Edge& edge = model.edges[e];
        // Unlike add_edge this stores a single direction, the one in which the link's own face
        // runs the edge, so an island cannot be chained against its faces.
        if (own->forward)
            out[edge.a].push_back({edge.b, e, true});
        else
            out[edge.b].push_back({edge.a, e, false});
    }
    std::vector<step::Loop> islands;
    for (;;) {
        // Used-up nodes stay in the map with empty lists and are skipped. With nothing left over,
        // this returns no islands at once, which is a valid result.
        const auto first = std::find_if(out.begin(), out.end(), [](const auto& kv) { return !kv.second.empty(); });
        if (first == out.end()) return islands;
        const Id start = first->first;
        Id current = start;
        step::Loop island;
        for (;;) {
            const auto it = out.find(current);
            // Each node must have a way out until the loop is back at its start; running dry means
            // the left-over edges form an open chain.
            if (it == out.end() || it->second.empty()) {
                if (switch_on("QF_TRACE")) {
                    const step::Vec3& p = qel::at(model.vertices, current);
                    trace_out("  polygon end open: link " + std::to_string(link.id) + " end " + std::to_string(end) +
                              " r=" + fixed_text(link.r * 10, 4) +
                              " edges=" + std::to_string(link.poly_edges[end].size()) +
                              " main=" + std::to_string(path_length) + " island stuck at (" + fixed_text(p[0] * 10, 3) +
                              "," + fixed_text(p[1] * 10, 3) + "," + fixed_text(p[2] * 10, 3) + ")");
                }
                return std::string("polygon end does not close");
            }
            // Taking the step off the list spends the edge. Edges 1 to 2, 2 to 3, 3 to 1, 5 to 6
            // and 6 to 5 thus give two islands, started at 1 and 5.
            const PolygonStep s = it->second.back();
            it->second.pop_back();
            island.push_back({static_cast<std::uint32_t>(s.edge), s.forward});
            current = s.node;
            if (current == start) break;
            if (island.size() > kMaxPath) return std::string("polygon end runaway");
        }
        islands.push_back(std::move(island));
    }
}

}  // namespace

bool near_corner(const Link& link, const Points& vertices, Id node, const std::vector<Id>& corners) {
    // The sign is dropped, so a node counts on either side of a corner; an empty corner list gives
    // false.
    return std::any_of(corners.begin(), corners.end(),
                       [&](Id c) { return std::abs(signed_step(link, vertices, node, c)) <= kNearCorner; });
}

// Reads the poly_edges, ends and polysides that open_ends settles, so it has to run after that.
// The link is not changed, and a string in the result is the reason for failure.
std::variant<PolygonEnd, std::string> polygon_ends(const Link& link, const Polyhedron& model,
                                                   const EdgeFaces& edge_faces, std::size_t end) {
    if (end > 1) fault("link end out of range");
    const Points& vs = model.vertices;
    PolygonGraph graph;
    // Nodes in the order they first appear. The graph is an unordered map, so picking the start
    // from it directly could vary.
    std::vector<Id> seen;
    for (const Id e : link.poly_edges[end]) {
        const step::Edge& edge = qel::at(model.edges, e);
        for (const Id n : {Id{edge.a}, Id{edge.b}})
            if (!graph.contains(n)) seen.push_back(n);
        add_edge(graph, edge, e);
    }
    auto axial_off = [&](Id n) { return std::abs(step::dot(link.axis, qel::at(vs, n)) - link.ends[end]); };

    Id start = 0;
    Id target = 0;
    if (link.full) {
        // A full round needs a start node; an end without edges cannot close.
        if (seen.empty()) return std::string("polygon end does not close");
        const auto on_plane =
            std::find_if(seen.begin(), seen.end(), [&](Id n) { return axial_off(n) <= 2 * link.tol; });
        // Without a node within 2 tol of the end plane, any node will do as a start, since a
        // closed loop comes back to it; the first one seen is taken.
        start = on_plane != seen.end() ? *on_plane : seen.front();
    } else {
        auto corners = sector_corners(link, model, end);
        if (const auto* err = std::get_if<std::string>(&corners)) return *err;
        std::tie(start, target) = std::get<CornerPair>(corners);
    }

    const FaceSet material = link.full ? FaceSet{} : side_material_nodes(link, model);
    // Built at the first dead end that needs it. Whether it exists also matters further down: once
    // the walk has had to look to the sides, reaching the target ends it at once.
    std::optional<PolygonGraph> sides;
    std::unordered_set<Id, IdHash> used;
    step::Loop path;
    Id current = start;
    for (;;) {
        std::vector<PolygonStep> candidates;
        if (const auto it = graph.find(current); it != graph.end())
            for (const PolygonStep& s : it->second)
                if (!used.contains(s.edge)) candidates.push_back(s);
        if (candidates.empty() && !link.full) {
            // Ending on the target is success, and a dead end away from side material cannot be
            // continued. The check after the loop tells the two apart.
            if (current == target || !material.contains(current)) break;
            if (!sides) sides = side_graph(link, model, edge_faces, end);
            // The sense in which the target lies from here, as 1 or -1. Multiplied by a step's
            // angle it makes progress towards the target positive, whichever way round that is.
            const double dir = signed_step(link, vs, current, target) >= 0 ? 1 : -1;
            const double h0 = axial_off(current);
            if (const auto it = sides->find(current); it != sides->end())
                for (const PolygonStep& s : it->second) {
                    if (used.contains(s.edge)) continue;
                    const double h = axial_off(s.node);
                    // Either test admits the step. With len 10, tol 0.01 and the current node on
                    // the end plane, a node 0.015 off passes the first test whatever its
                    // direction. One 2 off passes if it turns back less than 0.5 degrees, as 2 is
                    // below a quarter of the length; one 3 off fails both.
                    if (h <= 2 * link.tol + h0 ||
                        (signed_step(link, vs, current, s.node) * dir > -kTurnBack && h < kSideReach * link.len))
                        candidates.push_back(s);
                }
        }
        if (candidates.empty()) break;
        choose(link, vs, current, candidates);
        const PolygonStep& take = candidates.front();
        used.insert(take.edge);
        path.push_back({static_cast<std::uint32_t>(take.edge), take.forward});
        current = take.node;
        // Back at the start, at the target after a look to the sides, or past the length limit:
        // the checks after the loop decide whether that was a success.
        if (current == start || (sides && current == target) || path.size() > kMaxPath) break;
        if (!link.full && current == target) {
            const std::vector<Id> corners{start, target};
            // Reaching the target may be too early if the path only passes through it. The walk
            // stops when every unused edge has both nodes near a corner: in a sector from 0 to 90
            // degrees, a left-over from 89 to 90 lets it stop, one from 40 to 50 makes it go on.
            const bool settled = std::all_of(link.poly_edges[end].begin(), link.poly_edges[end].end(), [&](Id e) {
                if (used.contains(e)) return true;
                const step::Edge& edge = model.edges[e];
                return near_corner(link, vs, edge.a, corners) && near_corner(link, vs, edge.b, corners);
            });
            if (settled) break;
        }
    }

    PolygonEnd out;
    if (link.full) {
        // A walk that ran dry or hit the length limit elsewhere leaves the loop open, and islands
        // are not tried.
        if (current != start) return std::string("polygon end does not close");
        auto islands = chain_islands(link, model, edge_faces, end, used, path.size());
        if (const auto* err = std::get_if<std::string>(&islands)) return *err;
        out.islands = std::move(std::get<std::vector<step::Loop>>(islands));
    } else if (current != target) {
        if (switch_on("QF_TRACE")) trace_stuck(link, model, edge_faces, end, used.size(), start, target, current);
        return std::string("polygon end does not reach the other corner");
    }

    // The sum of the step angles, each taken in the direction the path runs its edge.
    double turn = 0;
    for (const step::EdgeUse& use : path) {
        const step::Edge& edge = model.edges[use.edge];
        turn += use.forward ? signed_step(link, vs, edge.a, edge.b) : signed_step(link, vs, edge.b, edge.a);
    }
    // Steps of -30 and -60 sum to -90, so the path is turned round. Reversing the order alone
    // would leave every edge pointing the wrong way, so the flags flip too, and the end nodes
    // swap. On a full round both nodes are the same. A sum of 0 keeps the path as walked, and
    // islands keep the orientation of their faces.
    if (turn < 0) {
        std::reverse(path.begin(), path.end());
        for (step::EdgeUse& use : path) use.forward = !use.forward;
        out.first = current;
        out.second = start;
    } else {
        out.first = start;
        out.second = current;
    }
    out.path = std::move(path);
    return out;
}

}  // namespace qel::facet
