// The Newell sum of a closed polygon: twice its vector area, whose direction is
// the polygon's normal by the right-hand rule.
#pragma once

#include <cstddef>

#include "qel/step/geometry.hpp"

namespace qel::facet {

// point(i) gives the i-th of the n corners; the last corner joins the first.
template <class PointAt>
step::Vec3 newell_accumulate(std::size_t n, PointAt point) {
    step::Vec3 sum{0, 0, 0};
    for (std::size_t i = 0; i < n; ++i) {
        const step::Vec3& a = point(i);
        const step::Vec3& b = point((i + 1) % n);
        sum[0] += (a[1] - b[1]) * (a[2] + b[2]);
        sum[1] += (a[2] - b[2]) * (a[0] + b[0]);
        sum[2] += (a[0] - b[0]) * (a[1] + b[1]);
    }
    return sum;
}

}  // namespace qel::facet
