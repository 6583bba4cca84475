// What the edge-collapse passes share: the pinned nodes that end curved edges,
// the short straight edges of the incidence map, the points a node stands for
// after absorbing others, and a face's orientation from its first loop.
#include <cmath>
#include <string>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/mesh/planar_regions.hpp"
#include "qel/facet/passes/edge_collapses.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/polyhedron_split.hpp"

namespace qel::facet {

// Only edges used by a live face count, and both ends of every such edge that is not a Line are
// pinned. The result is a snapshot that later collapses do not update.
std::set<Id> pinned_nodes(const Polyhedron& p) {
    std::set<Id> pinned;
    for (const auto& slot : p.faces) {
        if (!slot) continue;
        for (const auto& loop : slot->loops)
            for (const auto& use : loop) {
                const step::Edge& e = qel::at(p.edges, use.edge);
                if (holds_alternative<step::Line>(e.curve)) continue;
                pinned.insert(e.a);
                pinned.insert(e.b);
            }
    }
    return pinned;
}

// The preferred node must be an end of e. It survives unless only the other end is pinned: for
// edge 7-9 with 7 preferred and 9 pinned, 9 is kept. With both ends pinned nothing is changed and
// the result is false.
bool collapse_keeping(Polyhedron& p, EdgeFaces& incidence, const std::set<Id>& pinned, Id e, Id preferred,
                      std::string_view label) {
    const step::Edge& edge = qel::at(p.edges, e);
    const Id a = edge.a, b = edge.b;
    const Id other = preferred == a ? b : a;
    const bool preferred_pinned = pinned.contains(preferred), other_pinned = pinned.contains(other);
    if (preferred_pinned && other_pinned) return false;
    const Id keep = other_pinned ? other : preferred;
    const bool done = dissolve_node_around(p, e, keep, incidence);
    // The entry goes only after a successful dissolve, so later lookups in the shared map no
    // longer find e.
    if (done) incidence.erase(e);
    if (switch_on("QF_TRACE"))
        trace_out("  " + std::string(label) + " collapse: edge " + std::to_string(e) + " " + std::to_string(a) + "-" +
                  std::to_string(b) + " keep " + std::to_string(keep) + " -> " + (done ? "true" : "false"));
    return done;
}

std::optional<Id> next_short_edge(EdgeFaces::const_iterator& it, EdgeFaces::const_iterator end,
                                  const std::vector<step::Edge>& edges, const Points& vertices, double limit) {
    while (it != end) {
        // Stepping before the tests lets a caller resume with the same iterator without meeting
        // the returned edge again. Ids come in map order, which is why collapse_short sorts them.
        const Id id = (it++)->first;
        const step::Edge& e = qel::at(edges, id);
        if (!holds_alternative<step::Line>(e.curve) || e.a == e.b) continue;
        if (step::norm(step::sub(qel::at(vertices, e.a), qel::at(vertices, e.b))) < limit) return id;
    }
    return std::nullopt;
}

Points node_points(const std::vector<Id>& nodes, const PointMap& map, const Points& vertices, const Points& further) {
    Points out;
    for (const Id n : nodes) {
        // A mapped list replaces the node's own position, so it must already include it. If 5
        // absorbed 8, map[5] holds two points, and asking for {5, 2} gives three.
        if (const auto it = map.find(n); it != map.end())
            out.insert(out.end(), it->second.begin(), it->second.end());
        else
            out.push_back(qel::at(vertices, n));
    }
    out.insert(out.end(), further.begin(), further.end());
    return out;
}

// An empty slot gives nullopt, which collapse_short treats as nothing to compare, while a live
// face without loops is a fault.
std::optional<step::Vec3> face_normal(const Polyhedron& p, Id f) {
    const auto& slot = qel::at(p.faces, f);
    if (!slot) return std::nullopt;
    if (slot->loops.empty()) fault("face_normal of a face without loops");
    const std::vector<Id> ids = loop_nodes(p.edges, slot->loops.front());
    return newell_normal(p.vertices, ids);
}

}  // namespace qel::facet
