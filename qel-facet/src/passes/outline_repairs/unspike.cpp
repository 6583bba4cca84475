// The pass "unspike" after its node step: every face that fails the face check
// when the pass starts gets the five outline repairs in a fixed order (arc
// splits, spikes, necks, tips, slivers); then every face whose loops come
// within 0.1 tol of themselves gets the spike cut in its strict mode. One edge
// incidence map serves the spike cuts; it is rebuilt after every other repair
// that changed the model.
#include <cmath>
#include <unordered_set>
#include <variant>

#include "qel/core/fault.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/step_face_validity.hpp"
#include "qel/facet/passes/outline_repairs.hpp"

namespace qel::facet {

namespace {

constexpr double kOffFace = 0.25;      // far node of a spike: within this x tol of the face across
constexpr std::uint64_t kLimit = 6;    // spikes one neighbour may take in one call
constexpr double kContactFactor = 0.1;  // near contacts of sound faces: closer than this x tol

}  // namespace

std::uint64_t count_new_suspects(const Polyhedron& p, Id from, double tol) {
    std::uint64_t n = 0;
    for (Id f = from; f < p.faces.size(); ++f)
        if (face_valid(p, f, tol)) ++n;
    return n;
}

FaceSet faces_at_nodes(const Polyhedron& p, const EdgeFaces& incidence, const std::vector<Id>& nodes) {
    const std::unordered_set<Id, IdHash> wanted(nodes.begin(), nodes.end());
    FaceSet out;
    for (const auto& [e, uses] : incidence) {
        const step::Edge& edge = qel::at(p.edges, e);
        if (wanted.contains(edge.a) || wanted.contains(edge.b))
            for (const FaceUse& u : uses) out.insert(u.face);
    }
    return out;
}

double worst_node_distance(const NodeContext& node, const step::Vec3& point) {
    double worst = 0;
    const auto take = [&](double d) {
        if (d > worst) worst = d;  // NaN never wins
    };
    for (const Id e : node.arcs) {
        const step::Curve& curve = qel::at(node.edges, e).curve;
        if (const auto* c = get_if<step::Circle>(&curve))
            take(circle_distance(point, c->center, c->axis, c->r));
        else if (const auto* a = get_if<step::Arc>(&curve))
            take(circle_distance(point, a->center, a->axis, a->r));
        else
            fault("node edge is no circle");
    }
    for (const Id f : node.around) {
        const auto& slot = qel::at(node.faces, f);
        if (!slot) continue;
        if (const auto d = surface_distance(slot->surface, point)) take(*d);
    }
    return worst;
}

void unspike_faces(Polyhedron& p, double tol) {
    std::vector<Id> suspect;
    for (Id f = 0; f < p.faces.size(); ++f)
        if (p.faces[f] && face_valid(p, f, tol)) suspect.push_back(f);
    EdgeFaces incidence = edge_faces(p.faces);
    for (const Id f : suspect) {
        if (split_arcs_at_nodes(p, f, tol) > 0) incidence = edge_faces(p.faces);
        unspike(p, f, tol, kOffFace, kLimit, SpikeMode::suspect, incidence);
        if (unneck(p, f, tol) > 0) incidence = edge_faces(p.faces);
        if (cut_tip(p, f, tol)) incidence = edge_faces(p.faces);
        if (take_slivers(p, f, tol)) incidence = edge_faces(p.faces);
    }
    std::vector<Id> contacts;
    for (Id f = 0; f < p.faces.size(); ++f)
        if (p.faces[f] && face_valid_special(p, f, tol, {}, kContactFactor)) contacts.push_back(f);
    for (const Id f : contacts)
        if (p.faces[f]) unspike(p, f, tol, kOffFace, kLimit, SpikeMode::any, incidence);
}

}  // namespace qel::facet
