// Collecting seam runs. A use of a loop can join a run when its edge is a
// straight edge with exactly two uses and the face across it has the larger
// id, so that every border is collected once, from its lower face. Runs end
// where the face across changes or where a node joins other than two edges.
#include "qel/facet/arcs/seam_runs.hpp"

#include <algorithm>
#include <optional>

#include "qel/core/fault.hpp"

namespace qel::facet {

using namespace qel::step;

NodeEdges node_edges_of(const Polyhedron& p, const EdgeFaces& edge_faces) {
    std::vector<Id> ids;
    ids.reserve(edge_faces.size());
    for (const auto& entry : edge_faces) ids.push_back(entry.first);
    std::sort(ids.begin(), ids.end());
    NodeEdges out;
    for (const Id e : ids) {
        const Edge& edge = qel::at(p.edges, e);
        out[edge.a].push_back(e);
        if (edge.b != edge.a) out[edge.b].push_back(e);
    }
    return out;
}

std::vector<SeamRun> collect_runs(const Polyhedron& p, const EdgeFaces& edge_faces, const NodeEdges& node_edges) {
    const auto degree = [&](Id v) -> std::size_t {
        const auto it = node_edges.find(v);
        return it == node_edges.end() ? 0 : it->second.size();
    };
    std::vector<SeamRun> runs;
    for (Id f = 0; f < p.faces.size(); ++f) {
        if (!p.faces[f]) continue;
        for (const Loop& loop : p.faces[f]->loops) {
            const std::size_t n = loop.size();
            if (n == 0) continue;
            // The face across each usable use; nothing for the others.
            std::vector<std::optional<Id>> across(n);
            std::vector<bool> two(n);  // the use's start node joins two edges
            for (std::size_t i = 0; i < n; ++i) {
                const EdgeUse& u = loop[i];
                const Edge& edge = qel::at(p.edges, u.edge);
                two[i] = degree(use_start(edge, u)) == 2;
                const auto uses = edge_faces.find(u.edge);
                if (uses == edge_faces.end() || uses->second.size() != 2 || !holds_alternative<Line>(edge.curve))
                    continue;
                const Id g = uses->second[0].face == f ? uses->second[1].face : uses->second[0].face;
                if (g > f) across[i] = g;
            }
            const bool one_border = std::all_of(across.begin(), across.end(), [&](const auto& g) { return g && g == across[0]; });
            if (one_border && std::all_of(two.begin(), two.end(), [](bool b) { return b; })) {
                runs.push_back({loop, f, *across[0], true});
                continue;
            }
            const auto continues = [&](std::size_t i, std::size_t prev) {
                return across[i] && across[prev] == across[i] && two[i];
            };
            for (std::size_t i = 0; i < n; ++i) {
                if (!across[i] || continues(i, (i + n - 1) % n)) continue;
                SeamRun run{{loop[i]}, f, *across[i], false};
                for (std::size_t j = (i + 1) % n; run.edges.size() < n && continues(j, (j + n - 1) % n); j = (j + 1) % n)
                    run.edges.push_back(loop[j]);
                runs.push_back(std::move(run));
            }
        }
    }
    return runs;
}

}  // namespace qel::facet
