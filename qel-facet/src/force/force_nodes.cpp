// The node-move engine. In order: an element check (the facets must not stand
// across the target); the working faces (without a kept face that already lies
// on the target); a flood from the working faces through the edges that end at
// their nodes, which lists every face around each node; the edges that were
// already faulty; snapshots of the neighbours (holed faces by their loops, plane
// faces by their loop normals and crossings, curved faces by their (u, v)
// crossings) and of the (u, v) crossings of the set on the target (no more than
// its faces have on their own surfaces). Then every node is moved to the
// meeting point of the target and the other faces' surfaces, unless it is
// pinned by a curved edge, would move too far, would not meet the surfaces or
// would fold a neighbour; a node that stays off the target makes the call fail
// with the reason of the first such node.
// Last the set's border edges must stay on the target, the face rewrite replaces
// the set inside a trial edit, and the neighbours and the new face are checked
// against the snapshots. Every refusal puts the moved nodes back; one after the
// trial edit began rolls it back first and brings the edge incidence back to
// the restored loops. The moves are undone from their own list rather than by
// a trial edit of their own: that would copy the vertex table once more, and
// the rewrite's trial edit has to begin after the moves anyway.
#include "qel/core/sorting.hpp"
#include "qel/facet/force/force_nodes.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/numerics.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/force/meeting_point.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/edge_sampling.hpp"
#include "qel/facet/geometry/newell.hpp"
#include "qel/facet/geometry/step_face_validity.hpp"
#include "qel/facet/geometry/uv_crossings.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/rewrite/face_rewrite.hpp"
#include "../mesh/triangle_sides.hpp"

namespace qel::facet {

using namespace qel::step;

std::atomic<std::uint64_t> force_count{0};

namespace {

constexpr double kStandsAcross = 0.5;  // area-weighted mean |cos| below this: facets stand across the target
constexpr double kLeastFaceArea = 1e-4;  // the face check's least area of a face
constexpr double kMaxAreaLoss = 0.5;        // a neighbour loop may not lose more than half its area
constexpr double kNoNewellDirection = 1e-12;        // a Newell vector shorter than this has no direction
constexpr std::uint64_t kEdgeParts = 8;  // border edges are sampled at 7 interior points
constexpr std::size_t kTraceSurfaceText = 60;  // trace: a surface's text is cut to this length

using NodeHashSet = std::unordered_set<Id, IdHash>;
using Loops = std::vector<std::vector<Vec3>>;

const Face& neighbour_face(const Polyhedron& p, Id f) {
    const auto& slot = qel::at(p.faces, f);
    if (!slot) fault("force: a removed face among the neighbours");
    return *slot;
}

bool within(const Surface& s, const Vec3& q, double tol) {
    const auto d = surface_distance(s, q);
    return d && *d <= tol;
}

// The tolerance a node must meet on the target after the moves: the sampled
// free-form kinds are held to a quarter of it.
double target_tolerance(const Surface& target, double tol) {
    switch (kind_of(target)) {
    case SurfaceKind::HeightField:
    case SurfaceKind::TubeField:
    case SurfaceKind::Pipe: return tol / 4;
    default: return tol;
    }
}

// The loops of a face as point lists, each rotated to start at its smallest node
// id, sorted by point count and then by the coordinates in total order.
Loops canonical_loops(const Polyhedron& p, const Face& face) {
    Loops out;
    for (const Loop& loop : face.loops) {
        const std::vector<Id> nodes = loop_nodes(p.edges, loop);
        std::size_t start = 0;
        for (std::size_t i = 1; i < nodes.size(); ++i)
            if (nodes[i] < nodes[start]) start = i;
        std::vector<Vec3> pts;
        for (std::size_t i = 0; i < nodes.size(); ++i)
            pts.push_back(qel::at(p.vertices, nodes[(start + i) % nodes.size()]));
        out.push_back(std::move(pts));
    }
    std::sort(out.begin(), out.end(), [](const std::vector<Vec3>& a, const std::vector<Vec3>& b) {
        if (a.size() != b.size()) return a.size() < b.size();
        for (std::size_t i = 0; i < a.size(); ++i)
            for (int k = 0; k < 3; ++k) {
                const auto c = total_cmp(a[i][k], b[i][k]);
                if (c != 0) return c < 0;
            }
        return false;
    });
    return out;
}

bool same_loops(const Loops& a, const Loops& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].size() != b[i].size()) return false;
        for (std::size_t j = 0; j < a[i].size(); ++j)
            for (int k = 0; k < 3; ++k)
                if (!(a[i][j][k] == b[i][j][k])) return false;
    }
    return true;
}

struct HoledRecord {
    Id face = 0;
    Loops loops;
};
struct FlatRecord {
    Id face = 0;
    std::vector<Vec3> normals;
    std::uint64_t crosses = 0;
};
using NeighbourRecord = std::variant<HoledRecord, FlatRecord>;

struct CurvedNeighbour {
    Id face = 0;
    std::uint64_t crossings = 0;
};

// Whether face g accepts the move of node n from its position to q.
bool accepts_move(const Polyhedron& p, const Face& g, Id n, const Vec3& q) {
    if (g.loops.size() != 1) return false;
    const std::vector<Id> nodes = loop_nodes(p.edges, g.loops[0]);
    std::vector<Id> sorted = nodes;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return false;
    std::vector<Vec3> pts;
    std::optional<std::uint64_t> index;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        pts.push_back(qel::at(p.vertices, nodes[i]));
        if (nodes[i] == n) index = i;
    }
    const Vec3 before = newell_vector(pts);
    if (index) pts[*index] = q;
    const Vec3 after = newell_vector(pts);
    if (norm(before) < kNoNewellDirection) return true;
    if (dot(before, after) <= 0 || norm(after) < kMaxAreaLoss * norm(before)) return false;
    return !loop_in_plane(pts, index, after);
}

std::string opt_text(const std::optional<double>& d) { return d ? real_text(*d * 10) : std::string("none"); }

// "force node ..." under QF_TRACE: lengths x 10 (host millimetres).
void trace_node(const Polyhedron& p, Id n, const Vec3& pos, const std::vector<Id>& others,
                const std::vector<const Surface*>& surfaces) {
    std::string line = "force node " + std::to_string(n) + " at " + to_text(scale(pos, 10)) + ": faces [";
    for (std::size_t i = 0; i < others.size(); ++i) {
        const Face& g = neighbour_face(p, others[i]);
        line += (i ? ", (" : "(") + std::to_string(others[i]) + ", [";
        for (std::size_t l = 0; l < g.loops.size(); ++l) {
            std::vector<Id> nodes = loop_nodes(p.edges, g.loops[l]);
            const std::size_t len = nodes.size();
            std::sort(nodes.begin(), nodes.end());
            const auto distinct = static_cast<std::size_t>(std::unique(nodes.begin(), nodes.end()) - nodes.begin());
            line += (l ? ", (" : "(") + std::to_string(len) + ", " + std::to_string(distinct) + ")";
        }
        line += "])";
    }
    line += "] " + std::to_string(surfaces.size() - 1) + " others [";
    for (std::size_t i = 1; i < surfaces.size(); ++i)
        line += (i > 1 ? ", " : "") + to_text(*surfaces[i]).substr(0, kTraceSurfaceText);
    line += "], target " + opt_text(surface_distance(*surfaces[0], pos)) + ", others [";
    for (std::size_t i = 1; i < surfaces.size(); ++i)
        line += (i > 1 ? ", " : "") + opt_text(surface_distance(*surfaces[i], pos));
    const auto again = meeting_point(surfaces, pos);
    line += "], moved to " + (again ? to_text(scale(*again, 10)) : std::string("none"));
    trace_out(line);
}

// The nodes the engine moved, each with its position before.
using Moves = std::vector<std::pair<Id, Vec3>>;

// Closes the engine's work: commits the rewrite's trial edit when it is open
// and the result is a success; on a refusal rolls that edit back (repairing
// the edge incidence) and puts the moved nodes back, tracing the refusal.
ForceResult finish(Polyhedron& p, EdgeFaces& edge_faces, const Moves& moves, bool in_edit, ForceResult result) {
    if (forced(result)) {
        if (in_edit) finish_rewrite(p, edge_faces, {}, std::nullopt);
        return result;
    }
    if (in_edit) finish_rewrite(p, edge_faces, {}, RewriteError{std::nullopt, std::get<std::string>(result)});
    for (const auto& [n, was] : moves) qel::at(p.vertices, n) = was;
    if (!in_edit) check_edge_faces(p, edge_faces);
    if (switch_on("QF_TRACE")) trace_out("force refused: " + std::get<std::string>(result));
    return result;
}

}  // namespace

std::vector<Vec3> face_set_points(const Polyhedron& poly, const FaceSet& faces) {
    std::vector<Vec3> out;
    for (const Id v : nodes_of_faces(poly, faces)) out.push_back(qel::at(poly.vertices, v));
    return out;
}

ForceResult force_nodes(Polyhedron& poly, FaceSet faces, Surface target, std::optional<Id> keep, double limit,
                        double tol, bool only_off, EdgeFaces& edge_faces, bool slivers) {
    force_count.fetch_add(1, std::memory_order_relaxed);

    // 1. Element check.
    {
        FaceSet moved = faces;
        if (keep) moved.erase(*keep);
        double area = 0, along = 0;
        for (const Id t : tris_of_faces(poly.tris, moved)) {
            const Triangle& tri = qel::at(poly.triangles, t);
            const TriangleNormal tn = mesh_triangle_normal(poly.vertices, tri);
            if (!tn.normal) continue;
            const Vec3 c = divide(add(add(poly.vertices[tri[0]], poly.vertices[tri[1]]), poly.vertices[tri[2]]), 3);
            const auto ns = surface_normal(target, c);
            if (!ns) continue;
            area += tn.area;
            along += std::fabs(dot(*tn.normal, *ns)) * tn.area;
        }
        // Nodes within half the tolerance of a plane excuse any turn of its
        // facets; of any other surface only where the caller asks it for an
        // element with less area than a face needs (a sliver between two
        // faces, say, whose normal noise sets at random).
        const auto all_near = [&] {
            if (!std::holds_alternative<Plane>(target) && !(slivers && area < kLeastFaceArea)) return false;
            for (const Id v : nodes_of_faces(poly, moved))
                if (!within(target, qel::at(poly.vertices, v), tol / 2)) return false;
            return true;
        };
        if (area > 0 && along < kStandsAcross * area && !all_near())
            return std::string("the element stands across the target");
    }

    // 2. Working faces.
    FaceSet working = faces;
    if (keep && faces.contains(*keep) && faces.size() > 1) {
        bool on_target = true;
        for (const Id v : face_nodes(poly, *keep))
            if (!within(target, qel::at(poly.vertices, v), tol)) {
                on_target = false;
                break;
            }
        if (on_target) working.erase(*keep);
    }

    // 3. Node set, 5. moving nodes.
    std::vector<Id> moving = nodes_of_faces(poly, working);
    sort_distinct(moving);
    const NodeHashSet node_set(moving.begin(), moving.end());

    // 4. Flood and the faces around every node.
    std::unordered_map<Id, std::vector<Id>, IdHash> node_faces;
    {
        std::vector<Id> stack(working.begin(), working.end());
        NodeHashSet visited(working.begin(), working.end());
        while (!stack.empty()) {
            const Id g = stack.back();
            stack.pop_back();
            const auto& slot = qel::at(poly.faces, g);
            if (!slot) continue;
            if (!node_set.empty())
                for (const Loop& loop : slot->loops)
                    for (const EdgeUse& u : loop) {
                        const Edge& e = qel::at(poly.edges, u.edge);
                        if (!node_set.contains(e.a) && !node_set.contains(e.b)) continue;
                        const auto it = edge_faces.find(u.edge);
                        if (it == edge_faces.end()) continue;
                        for (const FaceUse& fu : it->second)
                            if (qel::at(poly.faces, fu.face) && visited.insert(fu.face).second)
                                stack.push_back(fu.face);
                    }
            NodeHashSet seen;
            for (const Id v : face_nodes(poly, g))
                if (node_set.contains(v) && seen.insert(v).second) node_faces[v].push_back(g);
        }
        for (auto& [v, list] : node_faces) std::sort(list.begin(), list.end());
    }
    FaceSet around;
    for (const auto& [v, list] : node_faces) around.insert(list.begin(), list.end());

    // 6. Edges that were faulty already.
    EdgeIdSet faulty;
    for (const Id g : around)
        for (const Loop& loop : neighbour_face(poly, g).loops)
            for (const EdgeUse& u : loop) {
                const auto it = edge_faces.find(u.edge);
                if (it == edge_faces.end() || it->second.size() != 2 ||
                    it->second[0].forward == it->second[1].forward)
                    faulty.insert(u.edge);
            }

    // 7, 8. Neighbour snapshots.
    std::vector<Id> neighbours;
    for (const Id g : around)
        if (!faces.contains(g)) neighbours.push_back(g);
    std::vector<NeighbourRecord> records;
    std::vector<CurvedNeighbour> curved;
    for (const Id g : neighbours) {
        const Face& face = neighbour_face(poly, g);
        if (face.loops.size() >= 2) {
            records.push_back(HoledRecord{g, canonical_loops(poly, face)});
        } else if (face.loops.size() == 1) {
            if (std::holds_alternative<Plane>(face.surface))
                records.push_back(FlatRecord{g, loop_normals(poly, g), loop_crosses(poly, g)});
            else
                curved.push_back({g, uv_crossings(poly, face)});
        }
    }

    // 9. The set's (u, v) crossings on the target before the move.
    std::uint64_t crossings_before = 0;
    {
        Face provisional{target, {}, std::nullopt};
        for (const Id f : faces)
            if (const auto& slot = qel::at(poly.faces, f))
                provisional.loops.insert(provisional.loops.end(), slot->loops.begin(), slot->loops.end());
        crossings_before = uv_crossings(poly, provisional);
        if (crossings_before == winds_alone) crossings_before = 0;
        // A set whose loops already cross on the target but not on their own
        // surfaces would fold only once moved there.
        std::uint64_t own = 0;
        for (const Id f : faces)
            if (const auto& slot = qel::at(poly.faces, f)) own = std::max(own, uv_crossings(poly, *slot));
        crossings_before = std::min(crossings_before, own);
    }

    // 10. The moves made, to be undone on a refusal.
    Moves moves;

    // 11. Ends of curved edges of the neighbours never move.
    NodeHashSet pinned;
    for (const Id g : around) {
        if (faces.contains(g)) continue;
        for (const Loop& loop : neighbour_face(poly, g).loops)
            for (const EdgeUse& u : loop) {
                const Edge& e = qel::at(poly.edges, u.edge);
                if (!holds_alternative<Line>(e.curve)) {
                    pinned.insert(e.a);
                    pinned.insert(e.b);
                }
            }
    }

    // 12. Node loop.
    const bool trace = switch_on("QF_TRACE");
    const double on_target = target_tolerance(target, tol);
    double largest = 0;
    std::optional<std::string> first_reason;
    for (const Id n : moving) {
        const Vec3 p = qel::at(poly.vertices, n);
        const auto it = node_faces.find(n);
        if (it == node_faces.end()) fault("no entry found for key");
        std::vector<Id> others;
        std::vector<const Surface*> surfaces{&target};
        for (const Id g : it->second) {
            if (faces.contains(g)) continue;
            others.push_back(g);
            if (const auto& slot = qel::at(poly.faces, g)) surfaces.push_back(&slot->surface);
        }
        std::optional<std::string> reason;
        const auto q = meeting_point(surfaces, p);
        if (!q) {
            reason = "no meeting point";
        } else if (pinned.contains(n)) {
            reason = "pinned by an arc";
        } else if (norm(sub(*q, p)) > limit) {
            reason = "move too far";
        } else if (!std::all_of(surfaces.begin(), surfaces.end(),
                                [&](const Surface* s) { return within(*s, *q, tol); })) {
            reason = "faces do not meet there";
        } else {
            for (const Id g : others)
                if (!accepts_move(poly, neighbour_face(poly, g), n, *q)) {
                    reason = "neighbour would fold";
                    break;
                }
        }
        if (trace) trace_node(poly, n, p, others, surfaces);
        if (!reason && (!only_off || !std::all_of(surfaces.begin(), surfaces.end(), [&](const Surface* s) {
                return within(*s, p, tol);
            }))) {
            moves.emplace_back(n, p);
            poly.vertices[n] = *q;
            const double d = norm(sub(*q, p));
            if (d > largest) largest = d;
        }
        if (!within(target, poly.vertices[n], on_target) && !first_reason)
            first_reason = reason ? *reason : std::string("node off target");
    }

    // 13.
    if (first_reason) return finish(poly, edge_faces, moves, false, "node: " + *first_reason);

    // 14. Border edges of the set must stay on the target.
    {
        std::map<Id, std::uint64_t> uses;
        for (const Id f : faces)
            if (const auto& slot = qel::at(poly.faces, f))
                for (const Loop& loop : slot->loops)
                    for (const EdgeUse& u : loop) ++uses[u.edge];
        for (const auto& [e, count] : uses) {
            if (count != 1) continue;
            for (const Vec3& s : sample_edge(poly, e, kEdgeParts))
                if (!within(target, s, 2 * tol))
                    return finish(poly, edge_faces, moves, false, std::string("an edge would leave the target"));
        }
    }

    // 15. The face rewrite, in the trial edit that the checks after it may roll back.
    begin(poly);
    if (RewriteResult r = rewrite_in_edit(poly, faces, target, faulty, tol, edge_faces))
        return finish(poly, edge_faces, moves, true, std::move(r->message));

    // 16. Curved neighbours must not gain (u, v) crossings.
    for (const CurvedNeighbour& c : curved)
        if (const auto& slot = qel::at(poly.faces, c.face))
            if (uv_crossings(poly, *slot) > c.crossings)
                return finish(poly, edge_faces, moves, true, std::string("a curved neighbour would fold"));

    // 17. Holed neighbours keep their loops; plane neighbours neither turn nor cross.
    auto holed_changed = [&] {
        for (const NeighbourRecord& r : records)
            if (const auto* h = std::get_if<HoledRecord>(&r))
                if (const auto& slot = qel::at(poly.faces, h->face))
                    if (!same_loops(canonical_loops(poly, *slot), h->loops)) return true;
        return false;
    };
    for (const NeighbourRecord& r : records) {
        bool failed = false;
        if (const auto* h = std::get_if<HoledRecord>(&r)) {
            if (const auto& slot = qel::at(poly.faces, h->face)) failed = !same_loops(canonical_loops(poly, *slot), h->loops);
        } else {
            const auto& flat = std::get<FlatRecord>(r);
            if (qel::at(poly.faces, flat.face)) {
                const std::vector<Vec3> now = loop_normals(poly, flat.face);
                failed = now.size() != flat.normals.size() || loop_crosses(poly, flat.face) > flat.crosses;
                for (const Vec3& v : now) {
                    if (failed) break;
                    if (norm(v) < kNoNewellDirection) continue;
                    failed = std::none_of(flat.normals.begin(), flat.normals.end(),
                                          [&](const Vec3& old) { return dot(v, old) > 0; });
                }
            }
        }
        if (failed)
            return finish(poly, edge_faces, moves, true,
                          std::string(holed_changed() ? "a neighbour with holes would change"
                                                      : "a neighbour plane would turn or cross"));
    }

    // 18. The new face must not fold on the target.
    if (poly.faces.empty() || !poly.faces.back() || uv_crossings(poly, *poly.faces.back()) > crossings_before)
        return finish(poly, edge_faces, moves, true, std::string("the new face would fold"));

    // 19.
    return finish(poly, edge_faces, moves, true, largest);
}

ForceResult force_onto(Polyhedron& p, FaceSet faces, Surface target, std::optional<Id> keep, double limit, double tol,
                       bool only_off) {
    EdgeFaces map = edge_faces(p.faces);
    return force_nodes(p, std::move(faces), std::move(target), keep, limit, tol, only_off, map);
}

}  // namespace qel::facet
