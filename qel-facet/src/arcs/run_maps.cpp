// Bookkeeping of the arc-seam pass: the faces a change made worse, grown
// deviations, and the upkeep of the edge incidence and node edge maps when a
// run of edges becomes one edge.
#include "qel/facet/arcs/run_maps.hpp"

#include <algorithm>

#include "qel/core/fault.hpp"
#include "qel/facet/geometry/uv_crossings.hpp"

namespace qel::facet {

using namespace qel::step;

namespace {

constexpr double kMinGrowth = 1e-9;  // a deviation must grow by more than this to count

constexpr const char* kind_names[] = {"Plane",    "Cylinder",    "Cone",      "Torus", "Sphere",
                                      "Helicoid", "HeightField", "TubeField", "Pipe",  "Extrusion"};

// The faults of the set in ascending (face, kind) order, so that results do
// not depend on the hash table's order.
std::vector<Fault> sorted_faults(const FaultSet& set) {
    std::vector<Fault> out(set.begin(), set.end());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

std::vector<Id> faces_across(const std::vector<step::Loop>& loops, const EdgeFaces& edge_faces, Id left_out) {
    std::vector<Id> out;
    for (const auto& loop : loops)
        for (const auto& use : loop)
            for (const FaceUse& other : edge_uses(edge_faces, use.edge))
                if (other.face != left_out) out.push_back(other.face);
    return out;
}

std::uint64_t loop_crossings(const Polyhedron& p, Id f) {
    const auto& face = qel::at(p.faces, f);
    return face ? uv_crossings(p, *face) : 0;
}

std::vector<Id> worse_faces(const FaultSet& after, const FaultSet& before, const CrossingRecord& crossings,
                            const Polyhedron& p) {
    std::vector<Id> out;
    for (const Fault& fault_ : sorted_faults(after)) {
        const auto [f, kind] = fault_;
        if (!before.contains(fault_)) {
            out.push_back(f);
        } else if (kind == FaultKind::loops) {
            const auto it = crossings.find(f);
            if (it == crossings.end()) fault("no entry found for key");
            if (loop_crossings(p, f) > it->second) out.push_back(f);
        }
    }
    return out;
}

std::vector<Id> new_faults_among(const FaultSet& after, const FaultSet& before, std::span<const Id> among) {
    std::vector<Id> out;
    for (const Fault& fault_ : sorted_faults(after))
        if (!before.contains(fault_) && std::find(among.begin(), among.end(), fault_.first) != among.end())
            out.push_back(fault_.first);
    return out;
}

bool deviation_grown(std::span<const Id> ids, const DeviationMap& after, const DeviationMap& before, double limit) {
    for (const Id id : ids) {
        const auto now = after.find(id);
        if (now == after.end()) continue;
        const auto was = before.find(id);
        const double old = was == before.end() ? 0.0 : was->second;
        if (now->second > limit && now->second > old + kMinGrowth) return true;
    }
    return false;
}

void replace_run_in_maps(EdgeFaces& edge_faces, NodeEdges& node_edges, std::span<const Id> interior, Id a, Id b,
                         std::span<const step::EdgeUse> run, Id e, Id f1, Id f2) {
    const auto in_run = [&](Id edge) {
        return std::any_of(run.begin(), run.end(), [&](const step::EdgeUse& u) { return u.edge == edge; });
    };
    for (const step::EdgeUse& u : run) edge_faces.erase(u.edge);
    edge_faces[e] = {FaceUse{f1, true}, FaceUse{f2, false}};
    for (const Id v : interior)
        if (const auto it = node_edges.find(v); it != node_edges.end()) std::erase_if(it->second, in_run);
    node_edges[a].push_back(e);
    node_edges[b].push_back(e);
}

const char* surface_kind_name(const step::Surface& s) { return kind_names[s.index()]; }

}  // namespace qel::facet
