// Merging plane-ball borders into their touch point. Where a corner ball is
// tangent to a side plane, the two surfaces share a single point C, yet the mesh
// leaves a short border of edges between the two faces around C. No circle fits
// it (its radius is 0), and once the seams beside it become lines that end at C,
// the border is pinched into a spike that the face checks refuse, so those
// seams stay mesh edges a little off the plane. Here such a border, every node
// within tol of C, is merged into one node at C before the seam runs are
// fitted: the plane and the ball then meet at that node only, as they do in the
// solid the mesh stands for. A border that is a real circle (radius above tol)
// is never touched.
#include "qel/facet/arcs/touch_points.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/arcs/node_target.hpp"
#include "qel/facet/arcs/run_measures.hpp"
#include "qel/facet/arcs/seam_apply.hpp"
#include "qel/facet/arcs/seam_runs.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/polyhedron_split.hpp"

namespace qel::facet {

using namespace qel::step;

std::optional<Vec3> touch_point(const Surface& a, const Surface& b, double tol) {
    const auto* plane = std::get_if<Plane>(&a);
    const auto* ball = std::get_if<Sphere>(&b);
    if (!plane || !ball) {
        plane = std::get_if<Plane>(&b);
        ball = std::get_if<Sphere>(&a);
    }
    if (!plane || !ball) return std::nullopt;
    const Vec3 n = unit_or_zero(plane->normal);
    if (dot(n, n) == 0) return std::nullopt;
    const double h = dot(sub(ball->center, plane->origin), n);
    // The two miss each other by at most tol, or cut a circle of radius at most tol.
    if (!(std::abs(h) - ball->r <= tol) || !(ball->r * ball->r - h * h <= tol * tol)) return std::nullopt;
    return sub(ball->center, scale(n, h));
}

namespace {

// The faces of the edges at the run's nodes.
FaceSet faces_around(const EdgeFaces& edge_faces, const NodeEdges& node_edges, const std::vector<Id>& nodes) {
    FaceSet out;
    for (const Id v : nodes)
        for (const Id f : faces_at_node(edge_faces, node_edges, v)) out.insert(f);
    return out;
}

// Merges the run's nodes into its first node, put at c, as one trial edit.
bool merge_run(Polyhedron& p, const EdgeFaces& edge_faces, const SeamRun& run, const std::vector<Id>& nodes,
               const FaceSet& watch, const Vec3& c, double tol) {
    FaultCache before, after;
    const std::uint64_t s0 = count_faulty_faces(p, watch, tol, before);
    const Id kept = nodes.front();
    begin(p);
    bool done = true;
    for (const EdgeUse& u : run.edges)
        if (!dissolve_node_around(p, u.edge, kept, edge_faces)) {
            done = false;
            break;
        }
    if (done) {
        qel::at(p.vertices, kept) = c;
        for (const Id f : watch) {
            const auto& face = qel::at(p.faces, f);
            if (!face) continue;
            const std::optional<double> d = surface_distance(face->surface, c);
            if (!d || !(*d <= tol)) done = false;
        }
        done = done && count_faulty_faces(p, watch, tol, after) <= s0;
    }
    if (done)
        commit(p);
    else
        rollback(p);
    return done;
}

}  // namespace

std::uint64_t merge_touch_borders(Polyhedron& p, double tol) {
    bool balls = false, planes = false;
    for (const auto& face : p.faces) {
        balls |= face && std::holds_alternative<Sphere>(face->surface);
        planes |= face && std::holds_alternative<Plane>(face->surface);
    }
    if (!balls || !planes) return 0;
    EdgeFaces incidence = edge_faces(p.faces);
    const NodeEdges node_edges = node_edges_of(p, incidence);
    const bool trace = switch_on("QF_TRACE");
    std::set<Id> merged;  // nodes of merged runs: a later run through one is left alone
    std::uint64_t count = 0;
    for (const SeamRun& run : collect_runs(p, incidence, node_edges)) {
        if (run.closed) continue;
        const std::vector<Id> nodes = run_nodes(p, run.edges);
        if (nodes.front() == nodes.back()) continue;
        const auto c = touch_point(qel::at(p.faces, run.face_a)->surface, qel::at(p.faces, run.face_b)->surface, tol);
        if (!c) continue;
        // A node within tol of the plane and of a ball of radius R tangent to it
        // lies within sqrt(2 R tol) of the touch point.
        const double reach = node_reach(p.faces, {run.face_a, run.face_b}, tol);
        if (std::any_of(nodes.begin(), nodes.end(), [&](Id v) {
                return merged.contains(v) || !(norm(sub(qel::at(p.vertices, v), *c)) <= reach);
            }))
            continue;
        const FaceSet watch = faces_around(incidence, node_edges, nodes);
        if (!merge_run(p, incidence, run, nodes, watch, *c, tol)) continue;
        merged.insert(nodes.begin(), nodes.end());
        std::vector<Id> gone;
        for (const EdgeUse& u : run.edges) gone.push_back(u.edge);
        refresh_edge_faces(p.faces, incidence, {run.face_a, run.face_b}, std::move(gone));
        if (trace)
            trace_out("arc_seams " + std::to_string(run.face_a) + "|" + std::to_string(run.face_b) + " " +
                      std::to_string(run.edges.size()) + " edges: merged into the point where they touch");
        ++count;
    }
    return count;
}

}  // namespace qel::facet
