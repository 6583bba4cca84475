// A fin with fixation pins, as heat sinks carry them: pins whose axes lie
// just inside the fin's side wall, so that along the fin each pin stands out
// of the wall as part of a cylinder, and below the fin it runs full round to
// a rounded tip. The pin's cylinder is then one face that covers a partial
// strip above a full band. Coordinates in millimetres; one closed shell
// wound outwards.
#pragma once

#include <vector>

#include "qel/facet/mesh/facet_mesh.hpp"

namespace qel::test {

struct PinnedFin {
    // The fin: x from -inset to `width`, y from -half_depth to half_depth,
    // z from 0 to `height`.
    double width = 3;
    double half_depth = 6;
    double height = 12;
    // The pins: axes at x = 0 and y = each of `pins`, parallel to z; radius
    // `r` (> inset, so that part of the pin stands out of the wall x = -inset),
    // running below the fin to z = -length, the end rounded by a fillet of
    // radius `fillet` (== r: a hemisphere) into a flat end disc.
    double inset = 0.3;
    double r = 0.7;
    double length = 2.6;
    double fillet = 0.3;
    std::vector<double> pins{-2.5, 2.1};
    unsigned around = 24;   // facets per turn of a pin (the wall's two crossings come on top)
    unsigned tip_rows = 3;  // rows of facets along the fillet
};

qel::facet::FacetMesh pinned_fin_mesh(const PinnedFin& fin);

}  // namespace qel::test
