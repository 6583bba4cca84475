// The pass "merge_coplanar". Neighbouring plane faces are joined pairwise, on
// the unchanged model: two faces whose normals lie within half a degree, or a
// face S narrower than its neighbour's plane bends away over S's width by at
// most a fifth of the tolerance, while all of S's nodes lie within a tenth of
// the tolerance of that plane. Opposite normals never join. The joined faces
// form groups; each group gets one plane fitted to all its loops and is
// replaced by one face on it through the face rewrite, provided every node of
// the group stays within a tenth of the tolerance of that plane.
#include "qel/facet/passes/merge_coplanar.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <unordered_map>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/geometry/face_groups.hpp"
#include "qel/facet/geometry/newell.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/rewrite/face_measures.hpp"
#include "qel/facet/rewrite/face_rewrite.hpp"

namespace qel::facet {
namespace {

using step::Vec3;

constexpr double kCoplanarCos = 0.9999619230641713;  // cos 0.5 degrees: join without the width test
constexpr double kFloor = 1e-12;                      // against division by zero

const step::Plane* plane_of(const Polyhedron& p, Id f) {
    const auto& slot = qel::at(p.faces, f);
    return slot ? std::get_if<step::Plane>(&slot->surface) : nullptr;
}

double plane_distance(const step::Plane& plane, const Vec3& x) {
    return std::fabs(step::dot(step::sub(x, plane.origin), plane.normal));
}

// The longest chord of an edge use over all loops of the face, at least 1e-12.
double longest_edge(const Polyhedron& p, Id f) {
    double m = 0;
    for (const auto& loop : p.faces[f]->loops)
        for (const auto& use : loop) {
            const step::Edge& e = qel::at(p.edges, use.edge);
            m = std::max(m, step::norm(step::sub(qel::at(p.vertices, e.a), qel::at(p.vertices, e.b))));
        }
    return std::max(m, kFloor);
}

// Face areas, each computed once per pass: the model does not change while
// pairs are tested.
class AreaCache {
public:
    explicit AreaCache(const Polyhedron& p) : p_(p) {}
    double operator()(Id f) {
        auto it = areas_.find(f);
        if (it == areas_.end()) it = areas_.emplace(f, face_area(p_, f)).first;
        return it->second;
    }

private:
    const Polyhedron& p_;
    std::unordered_map<Id, double, IdHash> areas_;
};

bool joinable(const Polyhedron& p, AreaCache& area, Id a, Id b, const step::Plane& pa, const step::Plane& pb,
              double tol) {
    const double d = step::dot(pa.normal, pb.normal);
    if (d >= kCoplanarCos) return true;
    const double area_a = area(a);
    const double area_b = area(b);
    const bool a_small = area_a < area_b;
    const Id s = a_small ? a : b;
    const step::Plane& large = a_small ? pb : pa;
    const double w = std::max(2 * (a_small ? area_a : area_b) / longest_edge(p, s), kFloor);
    const double angle = std::acos(std::clamp(d, -1.0, 1.0));
    if (angle > std::atan(0.2 * tol / w)) return false;
    for (const Id v : face_nodes(p, s))
        if (!(plane_distance(large, qel::at(p.vertices, v)) <= 0.1 * tol)) return false;
    return true;
}

// The plane through the mean of the group's distinct nodes, normal to the sum
// of its loops' area vectors; nothing when a node lies farther than 0.1 x tol.
std::optional<step::Plane> group_plane(const Polyhedron& p, const FaceSet& group, double tol) {
    Vec3 area{0, 0, 0};
    std::set<Id> nodes;
    for (const Id f : group)
        for (const auto& loop : p.faces[f]->loops) {
            const std::vector<Id> ids = loop_nodes(p.edges, loop);
            const Vec3 n = newell_accumulate(ids.size(), [&](std::size_t i) -> const Vec3& {
                return qel::at(p.vertices, ids[i]);
            });
            area = step::add(area, step::scale(n, 0.5));
            nodes.insert(ids.begin(), ids.end());
        }
    Vec3 origin{0, 0, 0};
    for (const Id v : nodes) origin = step::add(origin, qel::at(p.vertices, v));
    if (!nodes.empty()) origin = step::divide(origin, static_cast<double>(nodes.size()));
    const step::Plane plane{origin, step::normalized(area)};
    for (const Id v : nodes)
        if (!(plane_distance(plane, p.vertices[v]) <= 0.1 * tol)) return std::nullopt;
    return plane;
}

}  // namespace

void merge_coplanar(Polyhedron& p, double tol) {
    FaceUnion joined;
    AreaCache area(p);
    // One incidence map serves the pairs and then every rewrite, which keeps it
    // current; a map built afresh per rewrite would cost a pass over the whole
    // model for each group.
    EdgeFaces incidence = edge_faces(p.faces);
    for (const auto& [a, b] : neighbour_pairs(incidence)) {
        const step::Plane* pa = plane_of(p, a);
        const step::Plane* pb = plane_of(p, b);
        if (pa && pb && joinable(p, area, a, b, *pa, *pb, tol)) joined.join(a, b);
    }
    const std::map<Id, FaceSet> groups = joined.groups();
    if (groups.empty()) return;
    const std::vector<Id> bad = bad_edges(p.faces);
    const EdgeIdSet known_bad(bad.begin(), bad.end());
    for (const auto& [root, group] : groups) {
        if (group.size() < 2) continue;
        const std::optional<step::Plane> plane = group_plane(p, group, tol);
        if (!plane) continue;
        const RewriteResult outcome = rewrite_faces(p, group, *plane, known_bad, tol, &incidence);
        if (switch_on("QF_TRACE"))
            trace_out("  coplanar merge: " + std::to_string(group.size()) + " planes -> " +
                      (outcome ? "rejected" : "one"));
    }
}

}  // namespace qel::facet
