// The fold test: at either end of a face's use of an edge, the directions in
// which the loop leaves the corner and arrives at it are compared. A loop that
// turns back by more than about 166 degrees (beside a straight edge) or 134
// degrees (between two curved edges) folds. Measured against the same corner
// before an edit, a turn-back that was already there folds only when the edit
// sharpens it.
#include "qel/facet/arcs/fold_test.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "qel/core/fault.hpp"

namespace qel::facet {

using namespace qel::step;

namespace {

constexpr double kStraightFold = -0.97;  // dot product limit at a corner with a straight side
constexpr double kCurvedFold = -0.7;     // dot product limit where two curved edges meet

bool curved(const Polyhedron& p, Id e) { return !holds_alternative<step::Line>(qel::at(p.edges, e).curve); }

double limit(const Polyhedron& p, Id e, Id other) {
    return curved(p, e) && curved(p, other) ? kCurvedFold : kStraightFold;
}

double turn_angle(double cosine) { return std::acos(std::clamp(cosine, -1.0, 1.0)); }

// A corner whose cosine lies below the limit folds, unless it lay below the
// same limit before the edit and the edit turned it back by no more than
// kFoldSharpening.
bool folds(double now, double lim, const std::optional<double>& before) {
    if (!(now < lim)) return false;
    if (!before || !(*before < lim)) return true;
    return turn_angle(now) > turn_angle(*before) + kFoldSharpening;
}

const step::Face& live_face(const Polyhedron& p, Id f) {
    const auto& face = qel::at(p.faces, f);
    if (!face) fault("fold test on a removed face");
    return *face;
}

double corner(const Polyhedron& p, const step::EdgeUse& in, const step::EdgeUse& out) {
    return dot(use_tangent(p, in.edge, in.forward, false), use_tangent(p, out.edge, out.forward, true));
}

}  // namespace

const double kFoldSharpening = 3 * std::numbers::pi / 180;

Vec3 use_tangent(const Polyhedron& p, Id edge, bool forward, bool at_start) {
    const step::Edge& e = qel::at(p.edges, edge);
    const Vec3& start = qel::at(p.vertices, forward ? e.a : e.b);
    const Vec3& end = qel::at(p.vertices, forward ? e.b : e.a);
    Vec3 v{};
    if (holds_alternative<step::Line>(e.curve)) {
        v = sub(end, start);
    } else if (const auto* spline = get_if<step::Spline>(&e.curve)) {
        const auto& poles = spline->poles;
        if (poles.size() < 2) fault("a spline without two poles");
        // At the edge's vertex a the tangent follows the first two poles, at b the last two.
        const bool at_a = forward == at_start;
        v = at_a ? sub(poles[1], poles[0]) : sub(poles.back(), poles[poles.size() - 2]);
        if (!forward) v = scale(v, -1);
    } else {
        const auto [center, axis] = visit(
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

std::optional<BlockTurns> block_turns(const Polyhedron& p, Id f, std::span<const step::EdgeUse> block) {
    const auto in_block = [&](const step::EdgeUse& u) {
        return std::any_of(block.begin(), block.end(), [&](const step::EdgeUse& b) { return b.edge == u.edge; });
    };
    for (const step::Loop& loop : live_face(p, f).loops) {
        const auto n = loop.size();
        const auto first = std::find_if(loop.begin(), loop.end(), in_block);
        if (first == loop.end()) continue;
        if (std::all_of(loop.begin(), loop.end(), in_block)) return std::nullopt;
        std::size_t head = static_cast<std::size_t>(first - loop.begin());
        while (in_block(loop[(head + n - 1) % n])) head = (head + n - 1) % n;
        std::size_t tail = head;
        while (in_block(loop[(tail + 1) % n])) tail = (tail + 1) % n;
        return BlockTurns{corner(p, loop[(head + n - 1) % n], loop[head]), corner(p, loop[tail], loop[(tail + 1) % n])};
    }
    return std::nullopt;
}

bool folds_at_edge(const Polyhedron& p, Id f, Id e, const std::optional<BlockTurns>& before) {
    for (const step::Loop& loop : live_face(p, f).loops) {
        const auto n = loop.size();
        std::size_t i = 0;
        while (i < n && loop[i].edge != e) ++i;
        if (i == n || n == 1) continue;
        const step::EdgeUse& use = loop[i];
        const step::EdgeUse& prev = loop[(i + n - 1) % n];
        const step::EdgeUse& next = loop[(i + 1) % n];
        if (folds(corner(p, prev, use), limit(p, e, prev.edge), before ? std::optional(before->enter) : std::nullopt))
            return true;
        if (folds(corner(p, use, next), limit(p, e, next.edge), before ? std::optional(before->leave) : std::nullopt))
            return true;
    }
    return false;
}

}  // namespace qel::facet
