// The node step of the pass "unspike". Earlier passes can leave a node where
// circle and arc edges end off those circles and off the surfaces of its faces,
// and a face around it then fails the face check. Each such node, in ascending
// id, is tried at the radial projection onto each of its circles (and, on two
// or more circles, at a compromise averaged over all of them); the best
// position is written when it brings the node within tol of everything around
// it, and kept only when fewer faces around fail the check. The outline
// repairs (unspike_faces) follow as the pass's second call.
#include <algorithm>
#include <map>
#include <variant>

#include "qel/core/fault.hpp"
#include "qel/core/numerics.hpp"
#include "qel/facet/geometry/step_face_validity.hpp"
#include "qel/facet/passes/outline_repairs.hpp"

namespace qel::facet {

namespace {

using step::Vec3;

constexpr double kOffArc = 0.25;  // a node this far (x tol) from its circles or faces is examined
constexpr int kAverageSteps = 4;  // rounds of averaging for a node on several circles

struct NodeArcs {
    std::vector<Id> arcs;
    FaceSet around;
};

// p moved radially onto the cylinder of the edge's circle, keeping its offset
// along the axis (onto the axis point when p lies on the axis).
Vec3 radial_move(const step::Edge& edge, const Vec3& p) {
    Vec3 c{}, n{};
    double r = 0;
    if (const auto* circle = get_if<step::Circle>(&edge.curve)) {
        c = circle->center, n = circle->axis, r = circle->r;
    } else if (const auto* arc = get_if<step::Arc>(&edge.curve)) {
        c = arc->center, n = arc->axis, r = arc->r;
    } else {
        fault("node edge is no circle");
    }
    const Vec3 d = step::sub(p, c);
    const double t = step::dot(n, d);
    const Vec3 w = step::sub(d, step::scale(n, t));
    const double len = step::norm(w);
    const Vec3 u = len == 0 ? Vec3{0, 0, 0} : step::divide(w, len);
    return step::add(step::add(c, step::scale(n, t)), step::scale(u, r));
}

std::map<Id, NodeArcs> node_table(const Polyhedron& p) {
    const EdgeFaces incidence = edge_faces(p.faces);
    std::vector<Id> ids;
    ids.reserve(incidence.size());
    for (const auto& [e, uses] : incidence) ids.push_back(e);
    std::sort(ids.begin(), ids.end());
    std::map<Id, NodeArcs> table;
    for (const Id e : ids) {
        const step::Edge& edge = qel::at(p.edges, e);
        const bool round = holds_alternative<step::Circle>(edge.curve) || holds_alternative<step::Arc>(edge.curve);
        for (const Id v : {Id{edge.a}, Id{edge.b}}) {
            NodeArcs& node = table[v];
            if (round) node.arcs.push_back(e);
            for (const FaceUse& use : incidence.at(e)) node.around.insert(use.face);
        }
    }
    return table;
}

}  // namespace

void snap_arc_nodes(Polyhedron& p, double tol) {
    const std::map<Id, NodeArcs> table = node_table(p);
    for (const auto& [v, node] : table) {
        if (node.arcs.empty()) continue;
        const NodeContext context{node.arcs, p.edges, p.faces, node.around};
        const Vec3 old = qel::at(p.vertices, v);
        const double d0 = worst_node_distance(context, old);
        if (d0 < kOffArc * tol) continue;
        std::vector<Vec3> candidates;
        for (const Id e : node.arcs) candidates.push_back(radial_move(p.edges[e], old));
        if (node.arcs.size() >= 2) {
            Vec3 x = old;
            for (int step = 0; step < kAverageSteps; ++step) {
                Vec3 sum{0, 0, 0};
                for (const Id e : node.arcs) sum = step::add(sum, radial_move(p.edges[e], x));
                x = step::scale(sum, 1.0 / static_cast<double>(node.arcs.size()));
            }
            candidates.push_back(x);
        }
        std::size_t best = 0;
        double d1 = worst_node_distance(context, candidates[0]);
        for (std::size_t k = 1; k < candidates.size(); ++k) {
            const double d = worst_node_distance(context, candidates[k]);
            if (total_less(d, d1)) best = k, d1 = d;
        }
        if (!(d1 < d0 && d1 <= tol)) continue;
        const std::uint64_t s0 = count_suspect_faces(p, node.around, tol);
        if (s0 == 0) continue;
        p.vertices[v] = candidates[best];
        if (count_suspect_faces(p, node.around, tol) >= s0) p.vertices[v] = old;
    }
}

}  // namespace qel::facet
