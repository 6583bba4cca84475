// The fold test: at either end of a face's use of an edge, the directions in
// which the loop leaves the corner and arrives at it are compared. A loop that
// turns back by more than about 166 degrees (beside a straight edge) or 134
// degrees (between two curved edges) folds.
#include "qel/facet/arcs/fold_test.hpp"

#include "qel/core/fault.hpp"

namespace qel::facet {

using namespace qel::step;

namespace {

constexpr double kStraightFold = -0.97;  // dot product limit at a corner with a straight side
constexpr double kCurvedFold = -0.7;     // dot product limit where two curved edges meet

bool curved(const Polyhedron& p, Id e) { return !std::holds_alternative<step::Line>(qel::at(p.edges, e).curve); }

double limit(const Polyhedron& p, Id e, Id other) {
    return curved(p, e) && curved(p, other) ? kCurvedFold : kStraightFold;
}

}  // namespace

Vec3 use_tangent(const Polyhedron& p, Id edge, bool forward, bool at_start) {
    const step::Edge& e = qel::at(p.edges, edge);
    const Vec3& start = qel::at(p.vertices, forward ? e.a : e.b);
    const Vec3& end = qel::at(p.vertices, forward ? e.b : e.a);
    Vec3 v{};
    if (std::holds_alternative<step::Line>(e.curve)) {
        v = sub(end, start);
    } else if (const auto* spline = std::get_if<step::Spline>(&e.curve)) {
        const auto& poles = spline->poles;
        if (poles.size() < 2) fault("a spline without two poles");
        // At the edge's vertex a the tangent follows the first two poles, at b the last two.
        const bool at_a = forward == at_start;
        v = at_a ? sub(poles[1], poles[0]) : sub(poles.back(), poles[poles.size() - 2]);
        if (!forward) v = scale(v, -1);
    } else {
        const auto [center, axis] = std::visit(
            [](const auto& c) -> std::pair<Vec3, Vec3> {
                if constexpr (requires { c.center; }) return {c.center, c.axis};
                else return {};
            },
            e.curve);
        v = cross(axis, sub(at_start ? start : end, center));
        if (!forward) v = scale(v, -1);
    }
    return step::unit_or_zero(v);
}

bool folds_at_edge(const Polyhedron& p, Id f, Id e) {
    const auto& face = qel::at(p.faces, f);
    if (!face) fault("fold test on a removed face");
    for (const step::Loop& loop : face->loops) {
        const auto n = loop.size();
        std::size_t i = 0;
        while (i < n && loop[i].edge != e) ++i;
        if (i == n || n == 1) continue;
        const step::EdgeUse& use = loop[i];
        const step::EdgeUse& prev = loop[(i + n - 1) % n];
        const step::EdgeUse& next = loop[(i + 1) % n];
        const double dot1 = dot(use_tangent(p, prev.edge, prev.forward, false), use_tangent(p, e, use.forward, true));
        if (dot1 < limit(p, e, prev.edge)) return true;
        const double dot2 = dot(use_tangent(p, e, use.forward, false), use_tangent(p, next.edge, next.forward, true));
        if (dot2 < limit(p, e, next.edge)) return true;
    }
    return false;
}

}  // namespace qel::facet
