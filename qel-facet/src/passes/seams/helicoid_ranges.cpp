/*
 * Stretches the angular range of each helicoid face that spans less than a full turn until it
 * takes in the angles of the face's nodes, measured in a frame built from the axis and the
 * reference direction.
 */
#include "qel/facet/passes/helicoid_ranges.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "qel/core/angles.hpp"
#include "qel/core/numerics.hpp"
#include "qel/facet/polyhedron_queries.hpp"

namespace qel::facet {
namespace {

constexpr double kEndRoom = 0.06 * std::numbers::pi;  // room left past the outermost node

}  // namespace

void widen_helicoid_ranges(Polyhedron& p) {
    for (Id f = 0; f < p.faces.size(); ++f) {
        if (!p.faces[f]) continue;
        auto* h = std::get_if<step::Helicoid>(&p.faces[f]->surface);
        if (!h || h->range[1] - h->range[0] >= kTwoPi) continue;
        const step::Vec3 n = step::unit_or_zero(h->axis);
        const step::Vec3 u = step::unit_or_zero(step::sub(h->ref_dir, step::scale(n, step::dot(h->ref_dir, n))));
        const step::Vec3 v = step::cross(n, u);
        const double middle = (h->range[0] + h->range[1]) / 2;
        double lo = std::numeric_limits<double>::max(), hi = -std::numeric_limits<double>::max();
        for (Id node : face_nodes(p, f)) {
            const step::Vec3 d = step::sub(qel::at(p.vertices, node), h->origin);
            const double theta = std::atan2(step::dot(d, v), step::dot(d, u));
            // atan2 knows nothing of whole turns, so the angle is moved to the turn nearest the
            // range's middle: with middle 3.5, -2.5 becomes 3.783.
            const double turned = theta + kTwoPi * round_half_away((middle - theta) / kTwoPi);
            lo = std::min(lo, turned);
            hi = std::max(hi, turned);
        }
        // The range only grows; without nodes, lo and hi keep their extreme starts and it stays as
        // it was.
        h->range[0] = std::min(h->range[0], lo - kEndRoom);
        h->range[1] = std::max(h->range[1], hi + kEndRoom);
    }
}

}  // namespace qel::facet
