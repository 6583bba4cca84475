// Snap. The common nodes of the second face and the region are moved in up to
// four sweeps to the meeting point of all surfaces at each; a node stays where
// it is when it ends a curved edge, is pinned (too close to another edge, or on
// a short border edge), touches a sampled surface, or where its surfaces meet
// at a shallow angle (two normals within 5 degrees, or three nearly coplanar).
// Afterwards no node may have moved more than 0.1, the faces at the border may
// not turn, cross or fold, and no border edge or clearance may shrink below
// half the tolerance; a snap that moves nothing, or almost nothing, is refused.
#include "qel/core/sorting.hpp"
#include "qel/facet/force/snap_faces.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <unordered_set>

#include "qel/core/fault.hpp"
#include "qel/facet/force/meeting_point.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/step_face_validity.hpp"
#include "qel/facet/geometry/uv_crossings.hpp"
#include "qel/facet/polyhedron_queries.hpp"

namespace qel::facet {

using namespace qel::step;

namespace {

constexpr double kSinFiveDegrees = 0.08715574274765817;  // normals closer than this do not fix a point
constexpr int kBorderSweeps = 4;                // sweeps over the border at most
constexpr double kSettled = 1e-5;         // a sweep moving less ends the sweeps
constexpr double kMaxSnapMove = 0.1;        // largest move of a node (1 mm at the host's scale)
constexpr double kStraight = 1e-4;        // a smaller largest move leaves nothing to do
constexpr double kShrinkSlack = 1e-9;     // lengths and clearances may shrink this much

struct NeighbourShape {
    Id face = 0;
    std::vector<Vec3> areas;
    std::uint64_t loop_crossings = 0;
    std::uint64_t uv_count = 0;
};

const Face& live_border_face(const Polyhedron& p, Id f) {
    const auto& slot = qel::at(p.faces, f);
    if (!slot) fault("snap: a removed face at a border node");
    return *slot;
}

std::optional<std::string> neighbours_intact(const std::vector<NeighbourShape>& shapes, const Polyhedron& p) {
    for (const NeighbourShape& s : shapes) {
        const auto& slot = qel::at(p.faces, s.face);
        if (!slot) continue;
        const bool plane = std::holds_alternative<Plane>(slot->surface);
        const std::vector<Vec3> now = loop_normals(p, s.face);
        const std::uint64_t uv_now = uv_crossings(p, *slot);
        if (now.size() != s.areas.size()) {
            if (plane) return "a neighbour plane would turn or cross";
            if (uv_now > s.uv_count) return "a curved neighbour would fold";
            continue;
        }
        if (!plane) {
            if (uv_now > s.uv_count) return "a curved neighbour would fold";
            continue;
        }
        bool turned = false;
        for (std::size_t i = 0; i < now.size(); ++i) {
            const double before = norm(s.areas[i]);
            if (before > 1e-12 && (dot(s.areas[i], now[i]) <= 0 || 0.5 * before > norm(now[i]))) turned = true;
        }
        if (turned || loop_crosses(p, s.face) > s.loop_crossings || uv_now > s.uv_count)
            return "a neighbour plane would turn or cross";
    }
    return std::nullopt;
}

// Whether the normals at a node fix a point: no two within 5 degrees and, with
// three or more, some triple far enough from one plane.
bool normals_fix_point(const std::vector<Vec3>& n) {
    for (std::size_t i = 0; i < n.size(); ++i)
        for (std::size_t j = i + 1; j < n.size(); ++j)
            if (norm(cross(n[i], n[j])) < kSinFiveDegrees) return false;
    if (n.size() < 3) return true;
    for (std::size_t i = 0; i < n.size(); ++i)
        for (std::size_t j = i + 1; j < n.size(); ++j)
            for (std::size_t k = j + 1; k < n.size(); ++k)
                if (std::fabs(dot(n[i], cross(n[j], n[k]))) >= kSinFiveDegrees) return true;
    return false;
}

}  // namespace

std::vector<double> node_clearance(const std::vector<Id>& nodes, const NodeFaces& node_faces, const Polyhedron& p) {
    std::vector<double> out;
    for (const Id n : nodes) {
        double best = std::numeric_limits<double>::infinity();
        const Vec3& q = qel::at(p.vertices, n);
        if (const auto it = node_faces.find(n); it != node_faces.end())
            for (const Id f : it->second)
                for (const Loop& loop : live_border_face(p, f).loops)
                    for (const EdgeUse& u : loop) {
                        const Edge& e = qel::at(p.edges, u.edge);
                        if (e.a == n || e.b == n) continue;
                        best = std::min(best, step::segment_distance(q, qel::at(p.vertices, e.a), qel::at(p.vertices, e.b)));
                    }
        out.push_back(best);
    }
    return out;
}

ForceResult snap_faces(Polyhedron& p, const FaceSet& region, Id other, double tol) {
    // 1, 2.
    if (region.contains(other) || other >= p.faces.size() || !p.faces[other]) return std::string("no such face");
    const std::vector<Id> region_nodes = nodes_of_faces(p, region);
    const std::unordered_set<Id, IdHash> in_region(region_nodes.begin(), region_nodes.end());
    std::vector<Id> common;
    for (const Id v : face_nodes(p, other))
        if (in_region.contains(v)) common.push_back(v);
    sort_distinct(common);
    if (common.empty()) return std::string("no common border");

    // 3.
    NodeFaces node_faces;
    std::unordered_set<Id, IdHash> arc_nodes;
    for (Id f = 0; f < p.faces.size(); ++f) {
        if (!p.faces[f]) continue;
        for (const Id v : face_nodes(p, f)) node_faces[v].push_back(f);
        for (const Loop& loop : p.faces[f]->loops)
            for (const EdgeUse& u : loop) {
                const Edge& e = qel::at(p.edges, u.edge);
                if (!holds_alternative<Line>(e.curve)) {
                    arc_nodes.insert(e.a);
                    arc_nodes.insert(e.b);
                }
            }
    }
    const std::set<Id> common_set(common.begin(), common.end());
    FaceSet border_faces;
    for (const Id v : common)
        if (const auto it = node_faces.find(v); it != node_faces.end())
            border_faces.insert(it->second.begin(), it->second.end());

    // 4, 5, 6.
    const std::vector<double> clearance = node_clearance(common, node_faces, p);
    std::map<Id, double> border_edges;
    for (const Id f : border_faces)
        for (const Loop& loop : live_border_face(p, f).loops)
            for (const EdgeUse& u : loop) {
                const Edge& e = qel::at(p.edges, u.edge);
                if (common_set.contains(e.a) || common_set.contains(e.b))
                    border_edges.emplace(u.edge, norm(sub(qel::at(p.vertices, e.a), qel::at(p.vertices, e.b))));
            }
    std::vector<NeighbourShape> shapes;
    for (const Id f : border_faces)
        shapes.push_back({f, loop_normals(p, f), loop_crosses(p, f), uv_crossings(p, live_border_face(p, f))});

    // 7.
    std::set<Id> pinned;
    for (std::size_t i = 0; i < common.size(); ++i) {
        if (0.5 * tol > clearance[i]) {
            pinned.insert(common[i]);
            continue;
        }
        for (const auto& [e, len] : border_edges) {
            const Edge& edge = p.edges[e];
            if (len < 0.5 * tol && (edge.a == common[i] || edge.b == common[i])) {
                pinned.insert(common[i]);
                break;
            }
        }
    }

    // 8.
    begin(p);
    std::vector<Vec3> saved;
    for (const Id v : common) saved.push_back(p.vertices[v]);
    auto refuse = [&](const char* text) {
        rollback(p);
        return ForceResult(std::string(text));
    };

    // 9.
    bool moved_any = false;
    for (int sweep = 0; sweep < kBorderSweeps; ++sweep) {
        double largest = 0;
        for (const Id v : common) {
            std::vector<const Surface*> surfaces;
            for (const Id f : node_faces.at(v)) surfaces.push_back(&live_border_face(p, f).surface);
            if (arc_nodes.contains(v) || pinned.contains(v) ||
                !std::all_of(surfaces.begin(), surfaces.end(), [](const Surface* s) { return meets_in_solve(*s); }))
                continue;
            const Vec3 p0 = p.vertices[v];
            std::vector<Vec3> normals;
            for (const Surface* s : surfaces)
                if (const auto n = surface_normal(*s, p0)) normals.push_back(*n);
            if (!normals_fix_point(normals)) continue;
            const auto q = meeting_point(surfaces, p0);
            if (!q) return refuse("node: faces do not meet there");
            for (const Surface* s : surfaces) {
                const auto d = surface_distance(*s, *q);
                if (!d || !(*d <= tol)) return refuse("node: faces do not meet there");
            }
            p.vertices[v] = *q;
            moved_any = true;
            const double d = norm(sub(*q, p0));
            if (d > largest) largest = d;
        }
        if (largest < kSettled) break;
    }

    // 10 .. 16.
    double d = 0;
    for (std::size_t i = 0; i < common.size(); ++i) d = std::max(d, norm(sub(p.vertices[common[i]], saved[i])));
    if (d > kMaxSnapMove) return refuse("node: move over the limit");
    if (const auto text = neighbours_intact(shapes, p)) return refuse(text->c_str());
    for (const auto& [e, len] : border_edges) {
        const Edge& edge = p.edges[e];
        const double now = norm(sub(p.vertices[edge.a], p.vertices[edge.b]));
        if (now < 0.5 * tol && now < len - kShrinkSlack) return refuse("border edges would get too short");
    }
    const std::vector<double> after = node_clearance(common, node_faces, p);
    for (std::size_t i = 0; i < common.size(); ++i)
        if (0.5 * tol > after[i] && after[i] < clearance[i] - kShrinkSlack)
            return refuse("border edges would get too short");
    if (!moved_any) return refuse("no border node can move here");
    if (d < kStraight) return refuse("border already straight");
    commit(p);
    return d;
}

}  // namespace qel::facet
