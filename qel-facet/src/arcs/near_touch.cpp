// Near touches of a face's boundary. Each side of a loop becomes a polyline
// (a straight side its two ends, a curved one its samples in between); every
// corner of the loop is measured against every side of the same loop whose
// ends both lie at least tol away from it. Sides ending at the corner, or at a
// point within tol of it, are skipped: the short sides of a mesh polyline meet
// that way without any contact.
#include "qel/facet/arcs/near_touch.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "qel/core/fault.hpp"
#include "qel/facet/geometry/edge_sampling.hpp"

namespace qel::facet {

using namespace qel::step;

namespace {

constexpr std::uint64_t kCurveParts = 8;  // parts a curved side is sampled into

struct TouchSide {
    Id a = 0, b = 0;            // end vertices, in loop order
    std::vector<Vec3> points;   // from a to b, both ends included
};

}  // namespace

NearTouches near_touches(const Polyhedron& p, Id f, double tol) {
    NearTouches out{0, tol};
    const auto& slot = qel::at(p.faces, f);
    if (!slot) return out;
    for (const Loop& loop : slot->loops) {
        std::vector<TouchSide> sides;
        sides.reserve(loop.size());
        for (const EdgeUse& use : loop) {
            const Edge& e = qel::at(p.edges, use.edge);
            TouchSide s{use.forward ? e.a : e.b, use.forward ? e.b : e.a, {}};
            s.points.push_back(qel::at(p.vertices, e.a));
            if (!holds_alternative<Line>(e.curve))
                for (const Vec3& x : sample_edge(p, use.edge, kCurveParts)) s.points.push_back(x);
            s.points.push_back(qel::at(p.vertices, e.b));
            if (!use.forward) std::reverse(s.points.begin(), s.points.end());
            sides.push_back(std::move(s));
        }
        for (const TouchSide& corner : sides) {
            const Vec3& x = qel::at(p.vertices, corner.a);
            for (const TouchSide& side : sides) {
                if (side.a == corner.a || side.b == corner.a) continue;
                if (norm(sub(x, side.points.front())) < tol || norm(sub(x, side.points.back())) < tol) continue;
                double d = tol;
                for (std::size_t k = 0; k + 1 < side.points.size(); ++k)
                    d = std::min(d, step::segment_distance(x, side.points[k], side.points[k + 1]));
                if (d < tol) {
                    ++out.count;
                    out.closest = std::min(out.closest, d);
                }
            }
        }
    }
    return out;
}

}  // namespace qel::facet
