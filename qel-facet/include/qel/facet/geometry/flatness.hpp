// How far a curved surface bends over the part of it that some points cover.
// A surface that bends by no more than the tolerance there fits a plane just as
// well, so it is no evidence of a curved face: noise on a flat side is easily
// fitted by a cylinder, cone or sphere of several metres.
#pragma once

#include <span>

#include "qel/step/geometry.hpp"

namespace qel::facet {

// How far an arc of radius |r| over `sweep_deg` degrees (taken as 180 at
// most) leaves the chord between its ends. NaN for a NaN sweep.
double arc_sagitta(double r, double sweep_deg);

// The smallest arc, in degrees, that holds every angle (radians, any range):
// 360 less the largest gap between neighbouring angles round the circle; 0
// for none. NaN angles are passed over.
double covered_sweep(std::span<const double> angles);

// Whether the surface bends by no more than `tol` over the points: the
// sagitta over the sweep the points cover about the axis at their outer
// radius (Cylinder, Cone), over their cap (Sphere), or the sum of both
// bends (Torus). Other kinds, and no points, give false.
bool bends_within(const step::Surface& s, std::span<const step::Vec3> pts, double tol);

}  // namespace qel::facet
