// Where a run's end node goes on a fitted line. The node should stay on every
// circle and line kept earlier through it, so the point is sought on all of
// them at once by averaged projections; it is taken only when it lies on all
// of them and within the node's reach, else the node simply drops onto the
// line. The reach is how far a round face of the node departs from its tangent
// by tol: larger beside large rounds, tol between flat faces.
#include "qel/facet/arcs/node_target.hpp"

#include <algorithm>
#include <cmath>

#include "qel/core/fault.hpp"

namespace qel::facet {

using namespace qel::step;

namespace {

constexpr int kRounds = 20000;      // averaged projection rounds at most
constexpr double kSettledStep = 1e-13;  // a shorter step ends them
constexpr double kOnCurves = 0.01;  // of tol: the point lies this close to every curve
constexpr double kMaxReach = 20;    // of tol

Vec3 foot_on_line(const Vec3& q, const Vec3& d, const Vec3& x) { return add(q, scale(d, dot(sub(x, q), d))); }

// The point's offset from the circle's axis within the circle's plane.
Vec3 radial(const NodeCurve& c, const Vec3& x) {
    const Vec3 w = sub(x, c.point);
    return sub(w, scale(c.dir, dot(w, c.dir)));
}

Vec3 project(const NodeCurve& c, const Vec3& x) {
    if (c.kind == NodeCurveKind::line) return foot_on_line(c.point, c.dir, x);
    const Vec3 w = radial(c, x);
    const double len = norm(w);
    return len == 0 ? c.point : add(c.point, scale(w, c.r / len));
}

double curve_distance(const NodeCurve& c, const Vec3& x) {
    if (c.kind == NodeCurveKind::line) return norm(sub(x, foot_on_line(c.point, c.dir, x)));
    const double h = norm(radial(c, x)) - c.r;
    const double z = dot(sub(x, c.point), c.dir);
    return std::sqrt(h * h + z * z);
}

}  // namespace

std::vector<Id> faces_at_node(const EdgeFaces& edge_faces, const NodeEdges& node_edges, Id v) {
    std::vector<Id> out;
    const auto listed = node_edges.find(v);
    if (listed == node_edges.end()) return out;
    for (const Id e : listed->second)
        if (const auto uses = edge_faces.find(e); uses != edge_faces.end())
            for (const FaceUse& u : uses->second) out.push_back(u.face);
    return out;
}

double node_reach(const FaceTable& faces, const std::vector<Id>& ids, double tol) {
    if (!(tol >= 0)) fault("node reach with a negative tolerance");
    double largest = 0;
    for (const Id f : ids) {
        const auto& face = qel::at(faces, f);
        if (!face) continue;
        double r = 0;
        if (const auto* c = std::get_if<step::Cylinder>(&face->surface)) r = c->r;
        else if (const auto* s = std::get_if<step::Sphere>(&face->surface)) r = s->r;
        else if (const auto* t = std::get_if<step::Torus>(&face->surface)) r = t->minor;
        else continue;
        if (!std::isnan(r)) largest = std::max(largest, r);
    }
    return std::clamp(std::sqrt(2 * largest * tol), tol, kMaxReach * tol);
}

std::optional<Vec3> common_point(std::span<const NodeCurve> curves, const Vec3& start, double tol, double reach) {
    Vec3 x = start;
    const auto count = static_cast<double>(curves.size());
    for (int round = 0; round < kRounds; ++round) {
        Vec3 sum{};
        for (const NodeCurve& c : curves) sum = add(sum, project(c, x));
        const Vec3 next = divide(sum, count);
        const double step = norm(sub(next, x));
        x = next;
        if (step < kSettledStep) break;
    }
    double residual = 0;
    for (const NodeCurve& c : curves) {
        const double d = curve_distance(c, x);
        if (!std::isnan(d)) residual = std::max(residual, d);
    }
    if (residual <= kOnCurves * tol && norm(sub(x, start)) <= reach) return x;
    return std::nullopt;
}

Vec3 node_target(const NodeTargetContext& ctx, Id node, const Vec3& start) {
    const double reach =
        node_reach(ctx.model->faces, faces_at_node(*ctx.edge_faces, *ctx.node_edges, node), ctx.tol);
    std::vector<NodeCurve> constraints;
    if (const auto kept = ctx.curves->find(node); kept != ctx.curves->end())
        for (const NodeCurve& c : kept->second)
            if (c.kind == NodeCurveKind::circle || c.kind == NodeCurveKind::line) constraints.push_back(c);
    const Vec3 foot = foot_on_line(ctx.line_point, ctx.line_dir, start);
    if (constraints.empty()) return foot;
    constraints.push_back({NodeCurveKind::line, ctx.line_point, ctx.line_dir, 0});
    return common_point(constraints, start, ctx.tol, reach).value_or(foot);
}

}  // namespace qel::facet
