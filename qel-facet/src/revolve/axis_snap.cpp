/*
 * Replaces a unit direction by the signed coordinate axis within two degrees of it, or gives
 * nothing when none is near.
 */
#include "qel/facet/revolve/axis_snap.hpp"

#include <cmath>

#include "qel/core/angles.hpp"

namespace qel::facet {

std::optional<step::Vec3> snap_to_coordinate_axis(const step::Vec3& a) {
    for (int i = 0; i < 3; ++i)
        if (std::fabs(a[i]) >= kCosTwoDegrees) {
            step::Vec3 s{0, 0, 0};
            s[i] = a[i] > 0 ? 1.0 : -1.0;
            return s;
        }
    return std::nullopt;
}

}  // namespace qel::facet
