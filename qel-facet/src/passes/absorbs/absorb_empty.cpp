// Absorbing empty faces. A live face whose triangle list is empty is merged,
// through the face rewrite, into a neighbour that covers triangles and whose
// surface carries every node of the empty face within tol; neighbours with
// more triangles are tried first, and the merged face takes the neighbour's
// surface. A face no neighbour takes stays as it is.
#include <algorithm>
#include <string>
#include <utility>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/passes/loop_cleanup.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/rewrite/face_rewrite.hpp"

namespace qel::facet {
namespace {

// The neighbours that cover triangles and carry every node, as (triangle
// count, face id), most triangles first, equal counts in ascending id.
std::vector<std::pair<std::size_t, Id>> carriers(const Polyhedron& p, const std::set<Id>& neighbours,
                                                 const Points& nodes, double tol) {
    std::vector<std::pair<std::size_t, Id>> out;
    for (const Id g : neighbours) {
        const std::size_t count = qel::at(p.tris, g).size();
        const auto& slot = qel::at(p.faces, g);
        if (count == 0 || !slot) continue;
        const bool carried = std::all_of(nodes.begin(), nodes.end(), [&](const step::Vec3& x) {
            const std::optional<double> d = surface_distance(slot->surface, x);
            return d && *d <= tol;
        });
        if (carried) out.emplace_back(count, g);
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    return out;
}

}  // namespace

void absorb_empty(Polyhedron& p, double tol) {
    std::vector<Id> empty;
    for (Id f = 0; f < p.faces.size(); ++f)
        if (p.faces[f] && qel::at(p.tris, f).empty()) empty.push_back(f);
    if (empty.empty()) return;
    const std::vector<Id> bad = bad_edges(p.faces);
    const EdgeIdSet known_bad(bad.begin(), bad.end());
    EdgeFaces incidence = edge_faces(p.faces);
    for (const Id u : empty) {
        if (!p.faces[u]) continue;
        Points nodes;
        for (const Id v : face_nodes(p, u)) nodes.push_back(qel::at(p.vertices, v));
        std::set<Id> neighbours;
        for (const auto& loop : p.faces[u]->loops)
            for (const auto& use : loop)
                if (const auto it = incidence.find(use.edge); it != incidence.end())
                    for (const FaceUse& x : it->second)
                        if (x.face != u) neighbours.insert(x.face);
        for (const auto& [count, c] : carriers(p, neighbours, nodes, tol)) {
            const auto& slot = qel::at(p.faces, c);
            if (!slot) fault("absorb_empty: carrier removed");
            const RewriteResult outcome = rewrite_faces(p, {u, c}, slot->surface, known_bad, tol, &incidence);
            if (switch_on("QF_TRACE"))
                trace_out("absorb_empty " + std::to_string(u) + " into " + std::to_string(c) + ": " +
                          (outcome ? "Err(\"" + outcome->message + "\")" : std::string("Ok(())")));
            if (!outcome) break;
        }
    }
}

}  // namespace qel::facet
