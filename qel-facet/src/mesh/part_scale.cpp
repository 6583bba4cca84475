/*
 * Turns the bounding-box diagonal of a mesh into a factor of at most 1 that shrinks fixed lengths
 * on small parts.
 */
#include "qel/facet/mesh/part_scale.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qel::facet {

namespace {
constexpr double full_size = 0.48;  // parts with a diagonal this long or longer keep the full lengths
}  // namespace

double part_diagonal(std::span<const step::Vec3> vertices) {
    step::Vec3 lo{}, hi{};
    lo.fill(std::numeric_limits<double>::infinity());
    hi.fill(-std::numeric_limits<double>::infinity());
    bool any = false;
    for (const step::Vec3& p : vertices) {
        // One infinite coordinate would make the diagonal infinite, so the whole vertex is left
        // out.
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) continue;
        any = true;
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], p[k]);
            hi[k] = std::max(hi[k], p[k]);
        }
    }
    return any ? step::distance(lo, hi) : 0.0;
}

// A diagonal of 0.12 gives 0.25, so merge_short_sides merges below 2.5e-5 instead of 1e-4; without
// finite vertices the factor is 0 and it merges nothing.
double small_part_scale(std::span<const step::Vec3> vertices) {
    return std::min(1.0, part_diagonal(vertices) / full_size);
}

}  // namespace qel::facet
