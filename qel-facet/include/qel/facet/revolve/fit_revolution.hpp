// A cylinder or cone fitted to the mesh of a set of faces with no axis given:
// the axis is guessed from the facet normals, refined by a pattern search on
// the RMS distance, and snapped to a coordinate axis when that fits well enough.
#pragma once

#include <optional>
#include <span>

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

struct AxisFit {
    step::Surface surface;  // Cylinder or Cone
    double rms = 0;         // root mean square distance of the points
    double worst = 0;       // largest distance of a point
};

// The Cylinder (or, with `cone`, the Cone) about the unit axis a through the
// points, with origin at the points' mean height along a; nothing when the
// circle fit fails.
std::optional<AxisFit> fit_about_axis(std::span<const step::Vec3> points, bool cone, const step::Vec3& a);

// The Cylinder (or Cone) through the vertices of the faces' mesh triangles.
// Nothing when no two triangle normals are 2 degrees apart, when no fit exists
// about the start axis, or when the points surround the axis (no angular gap of
// 60 degrees). A coordinate axis within 2 degrees replaces the searched one when
// its worst distance stays within `limit`. With QF_TRACE set, prints the line
// "fit_revolution cone ...".
std::optional<step::Surface> fit_revolution(const Polyhedron& p, const FaceSet& faces, bool cone, double limit);

// Refits a Cylinder (or Cone) to the points from a start axis: the axis search
// above, then a coordinate axis within 2 degrees replaces the searched one when
// its worst distance is at most 0.1 tol above the searched fit's. Nothing when
// no circle fits about the start axis.
std::optional<step::Surface> refit_revolution(std::span<const step::Vec3> points, const step::Vec3& start_axis,
                                              bool cone, double tol);

}  // namespace qel::facet
