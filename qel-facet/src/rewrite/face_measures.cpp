// Face area from the loop polygons, and the distinct-point count of a plane
// point list.
#include "qel/facet/rewrite/face_measures.hpp"

#include <cmath>

#include "qel/core/fault.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/rewrite/provider.hpp"

namespace qel::facet {

// The face must be live; a removed one is a fault, not an area of 0. Each loop is measured as the
// polygon through its nodes, so a curved edge counts as its chord.
double face_area(const Polyhedron& p, Id f) {
    const auto& slot = qel::at(p.faces, f);
    if (!slot) fault("face_area on a removed face");
    double sum = 0;
    for (const auto& loop : slot->loops) {
        std::vector<step::Vec3> polygon;
        polygon.reserve(loop.size());
        for (const Id v : loop_nodes(p.edges, loop)) polygon.push_back(qel::at(p.vertices, v));
        if (!polygon.empty()) sum += newell_area(polygon).area;
    }
    return sum;
}

// Keeps a point only if it lies more than 0.2 * x from all those kept before, and stops at
// `enough`, which caps the result. The order matters: with x 1, points at 0, 0.15 and 0.3 on a
// line give 2, but 0.15 first gives 1.
std::size_t count_distinct_points(const std::vector<step::Vec2>& points, double x, std::size_t enough) {
    std::vector<step::Vec2> kept;
    for (const step::Vec2& q : points) {
        if (kept.size() >= enough) break;
        bool repeat = false;
        for (const step::Vec2& k : kept)
            if (std::hypot(q[0] - k[0], q[1] - k[1]) <= 0.2 * x) {
                repeat = true;
                break;
            }
        if (!repeat) kept.push_back(q);
    }
    return kept.size();
}

}  // namespace qel::facet
