// Whether one face can be part of a round's wall, and how far its vertices lie
// from the round's fitted surface (not whether it touches the round).
#pragma once

#include "qel/facet/rewrite/provider.hpp"
#include "qel/facet/rounds/shape.hpp"

namespace qel::facet {

struct SweepCheck {
    bool ok = false;
    double deviation = 0;  // largest radial deviation of a vertex; meaningful only when ok
};

// ok when the face's normal is within 0.1 (as a sine) of the wall normal of the
// round's unsnapped fit (r_mid, fit_taper) and its vertices cover less than 90
// degrees about the axis.
SweepCheck shape_sweep_check(const Shape& round, const ProviderFace& face);

}  // namespace qel::facet
