// The side walk of a sector link: along the border edges that lie against
// side material (side planes, tangent partner faces, polysides, polygon-end
// edges), from a corner node to the target corner. It never guesses: at a
// branching node only an edge reaching the target at once is taken, and a dead
// end is bridged only by a border edge joining it to the target directly.
#include "qel/facet/chains/side_chains.hpp"

#include <algorithm>
#include <cmath>

#include "chain_text.hpp"
#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/chains/corners.hpp"

namespace qel::facet {

namespace {

// Turns the border of a link into a small graph and walks it one edge at a time, returning the
// directed steps in order or a text that says why the walk failed. Edges in the used set are left
// out of both the graph and the bridge, and an edge once walked is not offered again. The result
// starts at the from node and stops at the first arrival at the target. end_edges builds an edge
// set of the type that side_chains takes as used, from the polygons of chosen rings.
constexpr std::size_t kMaxSidePathSteps = 10000;  // steps a side path may hold

// One way out of a node: the node at the far end and the edge that leads there. forward is true
// when the step runs from the edge's a to its b.
struct SideOption {
    Id node = 0;
    Id edge = 0;
    bool forward = true;
};

bool is_side_face(const Link& link, Id g) {
    return std::any_of(link.sides.begin(), link.sides.end(), [&](const SideRecord& s) { return s.face == g; });
}

std::string kind_text(const Polyhedron& model, Id g) {
    const auto& slot = qel::at(model.faces, g);
    if (!slot) return "";
    if (const auto* plane = std::get_if<step::Plane>(&slot->surface))
        return "plane n=" + chain_text::joined(plane->normal, "[", "]",
                                               [](double c) { return real_text(std::round(c * 1000) / 1000); });
    // A step::Plane has already returned above, so the word plane at this point belongs to some
    // other surface and is printed as other.
    const std::string word = chain_text::kind_word(model.faces, g);
    return word == "plane" ? "other" : word;
}

// Prints the options as they were before the walk narrowed them, then each border edge at the
// stuck node, including those the graph refused. The flags repeat the tests of side_chains, so
// they show why an edge was not available.
void trace_stuck(const Link& link, const Polyhedron& model, const std::vector<BorderEdge>& border, Id from, Id to,
                 Id current, std::size_t steps, const std::vector<SideOption>& options, const EdgeIdHashSet& used) {
    const Points& vs = model.vertices;
    trace_out("  side chain: link " + std::to_string(link.id) + " r=" + fixed_text(link.r * 10, 4) + " from " +
              chain_text::node_at(link, vs, from) + " to " + chain_text::node_at(link, vs, to) + " stuck at " +
              chain_text::node_at(link, vs, current) + " after " + std::to_string(steps) + " edges, " +
              std::to_string(options.size()) + " options " + chain_text::joined(options, "[", "]", [&](const SideOption& o) {
                  return chain_text::point_mm(qel::at(vs, o.node));
              }));
    auto flag = [](bool b) { return b ? "true" : "false"; };
    for (const BorderEdge& b : border) {
        const step::Edge& edge = qel::at(model.edges, b.edge);
        if (edge.a != current && edge.b != current) continue;
        trace_out("    at stuck: e" + std::to_string(b.edge) + " " + chain_text::point_mm(qel::at(vs, edge.a)) + "-" +
                  chain_text::point_mm(qel::at(vs, edge.b)) + " other " + std::to_string(b.other) + " " +
                  kind_text(model, b.other) + " side=" + flag(is_side_face(link, b.other)) +
                  " polyside=" + flag(link.polysides.contains(b.other)) +
                  " endplane=" + flag(link.endplanes.contains(b.other)) + " in_ends=" + flag(used.contains(b.edge)) +
                  " polyedge0=" + flag(in_list(link.poly_edges[0], b.edge)) +
                  " polyedge1=" + flag(in_list(link.poly_edges[1], b.edge)));
    }
}

}  // namespace

std::variant<SidePath, std::string> side_chains(const Link& link, const Polyhedron& model, const EdgeFaces& edge_faces,
                                                Id from, Id to, const EdgeIdHashSet& used) {
    const Border border = border_edges(link, model.faces, edge_faces);
    if (border.error) return *border.error;
    std::unordered_map<Id, std::vector<SideOption>, IdHash> graph;
    for (const BorderEdge& b : border.edges) {
        const step::Edge& edge = qel::at(model.edges, b.edge);
        // An edge qualifies by the face beyond it or by being a polygon edge of either end itself.
        const bool side = is_side_face(link, b.other) || link.polysides.contains(b.other) ||
                          in_list(link.poly_edges[0], b.edge) || in_list(link.poly_edges[1], b.edge);
        if (!side || used.contains(b.edge)) continue;
        // Each edge is entered from both ends because the walk may meet it either way. The visited
        // set is keyed by edge id, so taking one direction also closes the other and the walk
        // cannot step straight back.
        graph[edge.a].push_back({edge.b, b.edge, true});
        graph[edge.b].push_back({edge.a, b.edge, false});
    }
    SidePath path;
    // Equal corners succeed with an empty path; a closed loop back to the same node is not looked
    // for.
    if (from == to) return path;
    EdgeIdHashSet visited;
    Id current = from;
    for (;;) {
        std::vector<SideOption> options;
        if (const auto it = graph.find(current); it != graph.end())
            for (const SideOption& e : it->second)
                if (!visited.contains(e.edge)) options.push_back(e);
        // Kept for the trace, because the branches below add to options or cut it down.
        const std::vector<SideOption> found = options;
        if (options.empty()) {
            // A dead end next to the target: a border edge joining the two directly.
            for (const BorderEdge& b : border.edges) {
                // The bridge skips the side test but still respects used. It must end at the
                // target, so it is the last step of the path.
                if (used.contains(b.edge)) continue;
                const step::Edge& edge = qel::at(model.edges, b.edge);
                const bool fwd = edge.a == current && edge.b == to;
                if (!fwd && !(edge.a == to && edge.b == current)) continue;
                if (!visited.contains(b.edge)) options.push_back({to, b.edge, fwd});
                break;
            }
        } else if (options.size() > 1) {
            // With target 9, a node leading to 8 and 9 takes the edge to 9. With target 12 the
            // same node clears its options and falls into the failure below, even if the way
            // through 8 would have arrived later.
            const auto hit = std::find_if(options.begin(), options.end(), [&](const SideOption& e) { return e.node == to; });
            if (hit != options.end())
                options = {*hit};
            else
                options.clear();
        }
        if (options.empty()) {
            if (switch_on("QF_TRACE"))
                trace_stuck(link, model, border.edges, from, to, current, path.size(), found, used);
            return std::string("side edges do not chain");
        }
        const SideOption take = options.front();
        visited.insert(take.edge);
        // Tested before the push, so a path never holds more than kMaxSidePathSteps entries.
        if (path.size() >= kMaxSidePathSteps) return std::string("side chain runaway");
        path.push_back({current, take.node, take.edge, take.forward});
        current = take.node;
        // Returning on the first arrival means the target appears only as the end of the last
        // step.
        if (current == to) return path;
    }
}

// Each pick is an index into rings. A ring without a polygon adds nothing, and an edge shared by
// several picks is stored once. Just the edge ids are kept, not the direction of use.
EdgeIdHashSet end_edges(const Rings& rings, const std::vector<Id>& picks) {
    EdgeIdHashSet out;
    for (const Id n : picks) {
        const EndRing& ring = qel::at(rings, n);
        if (ring.polygon)
            for (const step::EdgeUse& use : ring.polygon->path) out.insert(use.edge);
    }
    return out;
}

}  // namespace qel::facet
