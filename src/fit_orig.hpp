// The plane fit of fit_orig, exposed for its tests.
#pragma once

#include <vector>

#include "qel/step/geometry.hpp"

namespace dovrakin {

// The least-squares plane of the points (model units) through their mean,
// oriented like `old_normal`, with its normal snapped to a coordinate axis
// within 2 degrees when that raises the worst distance by at most 0.1 tol.
qel::step::Plane fit_plane(const std::vector<qel::step::Vec3>& points, const qel::step::Vec3& old_normal, double tol);

}  // namespace dovrakin
